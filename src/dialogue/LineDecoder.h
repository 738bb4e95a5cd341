#ifndef RUVPOS_DIALOGUE_LINEDECODER_H
#define RUVPOS_DIALOGUE_LINEDECODER_H

#include <chrono>
#include <string>
#include <string_view>

namespace ruvpos {

// Who sent bytes on the line.
enum class LineSide { Library, Terminal };

// Turns the bytes of a dialogue into lines for people, in the form of the
// technicians' live trace: every frame when its check byte has passed, with
// its time, direction, type and class, length, check byte and each field by
// name; every single byte between frames (ACK, NAK, anything else) on a line
// of its own. Card-holder data shows only its count and last four
// characters; nothing else of it is ever written.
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
    struct Pending {
        std::string bytes;
        bool checkNext = false; // ETX seen: the next byte is the check byte
        Clock::time_point time;
    };

    void show(Clock::time_point time, LineSide from, const std::string& line);
    void showFrame(LineSide from, Pending& pending, bool unfinished);

    Clock::time_point start_;
    Pending library_;
    Pending terminal_;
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
