#ifndef RUVPOS_DIALOGUE_LINEDECODER_H
#define RUVPOS_DIALOGUE_LINEDECODER_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ruvpos {

// Who sent bytes on the line.
enum class LineSide { Library, Terminal };

// Turns the bytes of a dialogue into lines for people, in the form of the
// technicians' live trace. Each side's bytes are framed exactly as the
// library's link layer reads the terminal's: a frame is read by the exact
// lengths of its type (its first byte taken as STX, STX and ETX inside it
// dropped as the codec drops them), and after each request of the library
// the terminal's next byte is its answer and, after an ACK, the next bytes
// are the reply the request is owed, whatever their values. Every frame is
// shown when its read is complete, with its time, direction, type and
// class, length, check byte and each field by name; every byte outside a
// frame (ACK, NAK, anything else) on a line of its own.
//
// Card-holder data shows only its count and last four characters. Outside
// a field no digit is shown by value, and in a frame whose bytes are not
// where its type puts them no field shows a digit but that masked form:
// a card number cannot spill into a trace whatever the terminal sends.
//
//      12.3 ms  ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok
//                         EcrNumber                01
//      14.0 ms  POS->ECR  ACK
class LineDecoder {
  public:
    using Clock = std::chrono::steady_clock;

    // Times are shown in milliseconds since `start`.
    explicit LineDecoder(Clock::time_point start) : start_(start) {}

    // Bytes that passed in one read or write, the last of them at `time`.
    void add(LineSide from, Clock::time_point time, std::string_view bytes);
    // Shows the frames that have not ended, as unfinished.
    void flush();

    // The lines so far, each ended by a newline.
    const std::string& text() const { return text_; }

  private:
    // What the library reads next of the terminal's bytes.
    enum class Awaited {
        Nothing, // no request outstanding: a frame starts only with STX
        Answer,  // the one byte that answers a request
        Reply,   // after an ACK: the reply, its first byte taken as STX
    };

    struct Side {
        std::string bytes; // the frame being read
        bool reading = false;
        // The frame's length as far as its bytes so far tell; it is known
        // once the type and, in a reply with a card-holder field, the count
        // have come.
        std::size_t length = 0;
        char expected = '\0'; // the reply the frame is read as; '\0': its own type
        Clock::time_point time;
        Awaited awaited = Awaited::Nothing;
        char owed = '\0';
        // A request of the library seen while a frame of the terminal's was
        // being read: owed from the end of that frame.
        char owedNext = '\0';
    };

    void addByte(LineSide from, Side& side, Clock::time_point time, char byte);
    void startFrame(Side& side, Clock::time_point time, char byte, char expected);
    void owe(char reply);
    void show(Clock::time_point time, LineSide from, const std::string& line);
    void showFrame(LineSide from, Side& side, bool unfinished);

    Clock::time_point start_;
    Side library_;
    Side terminal_;
    std::string text_;
};

// Printable ASCII as it is, every other byte as \xNN, so that a trace
// never holds control bytes.
std::string printable(std::string_view text);

// What a response code of an abort message means, in English; an unknown
// code is an undefined error.
const char* responseMeaning(std::string_view code);

// The card-holder field (its 2-character count and the characters) as a
// trace shows it: the count, then every character but the last four of
// those the count announces as '*'. A field cut short keeps fewer.
std::string maskedCardholder(std::string_view field);

} // namespace ruvpos

#endif
