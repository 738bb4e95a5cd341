// Cuts both directions of the line into frames as the library's reads cut
// them, so that a trace and a recording place every byte where the library
// takes it, whatever the terminal sent, and hide every byte that can be
// card-holder data.
//
// A read takes one byte as STX, whatever its value, then the type byte; the
// read type is the type byte when it is a message type (on the terminal's
// side, after an ACK that answered a frame of the library's: when it is the
// reply that frame is owed), else '2', an abort message. Then, by the read
// type's layout: a type without card-holder data has the rest of its
// payload, ETX and the check byte read; a type with it has its fixed part
// read, then the two count characters, read as a decimal number n, then
// n + 2 bytes (nothing more for a negative n). The payload that the library
// parses is every byte after the first and before the last, STX and ETX
// left out; a read that has not ended has no last byte yet.
//
// The library's side starts a read at every STX; any other byte there is a
// single byte. The terminal's side does so too, but after each of the
// library's frames that is owed a reply it takes the next byte as the
// answer, whatever it is, and after an ACK there the next byte as the start
// of a read of that reply. A library frame that ends while a read of the
// terminal's goes on takes effect after that read.
#ifndef RUVSIM_LIBRARY_READS_HPP
#define RUVSIM_LIBRARY_READS_HPP

#include "ruvsim/frame.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace ruvsim::detail {

struct FrameRead {
    std::string bytes; // as they passed, the first one too
    char readType = 0; // set once the type byte has passed
    bool ended = false;
    Clock::time_point time; // when its last byte so far passed
};

// The payload as the library parses it.
std::string payloadOf(const FrameRead& read);
// The count of STX and ETX bytes inside the frame that the parse drops; the
// ETX before the check byte is no such byte.
std::size_t droppedBytes(const FrameRead& read);
// The payload length its read type and the payload's card-holder count call
// for, the type character included.
std::size_t dueLength(const FrameRead& read);
// Ended, its byte before the last an ETX, nothing dropped, and its payload
// as long as due: a frame whose every field stands where its type puts it.
bool isSound(const FrameRead& read);

// For each of the read's bytes, whether its value is card-holder data that
// no trace or recording shows: the card-holder field's characters before
// the last four its count announces; in a read that is not sound, every
// other digit but its type and the count, the check byte included; and a
// digit as the first byte.
std::vector<bool> hiddenBytes(const FrameRead& read);

// Whether a byte could be one of a card number's digits where no field
// tells what it is: outside any read, or a read's first or check byte.
bool couldBeCardDigit(char byte);

// The card-holder field's payload offset in a type's layout; 0 for none.
std::size_t cardholderOffset(char type);

class LineReads {
  public:
    enum class Role {
        Single, // a byte outside any read (ACK, NAK, or any other)
        Answer, // the terminal's answer to a frame of the library's
        Read,   // a byte of a read: see current()
    };

    Role next(Side from, char byte, Clock::time_point time);

    // The read of a side that the last byte went to, while it goes on and
    // once it has ended.
    FrameRead& current(Side from) { return from == Side::Library ? library_ : terminal_; }
    bool reading(Side from) const;
    // Gives up the side's read that goes on, as at the end of the line.
    void endRead(Side from);

  private:
    void readByte(Side from, char byte, Clock::time_point time);
    void libraryFrameEnded();

    enum class Await { Nothing, Answer, Frame };
    Await await_ = Await::Nothing;
    char owed_ = 0; // the reply the terminal owes

    FrameRead library_;
    FrameRead terminal_;
    bool libraryReading_ = false;
    bool terminalReading_ = false;
    char expected_ = 0; // the type the terminal's read was started for
};

} // namespace ruvsim::detail

#endif
