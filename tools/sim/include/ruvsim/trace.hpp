// A decoded trace of the line, for people: every frame with its fields, and
// every single byte between frames, as they pass.
//
//      12.3 ms  ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok
//                           EcrNumber                 01
//      14.0 ms  POS->ECR  ACK
#ifndef RUVSIM_TRACE_HPP
#define RUVSIM_TRACE_HPP

#include "ruvsim/traffic.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace ruvsim {

// The library's class for a message type ("SendAmount6" for '4' and '6'),
// "" for a character that is no message type.
const char* className(char type);

// What a response code of an abort message means, in English; codes are
// compared exactly, so "0d" is an undefined error like any unknown code.
const char* responseMeaning(std::string_view code);

// The card-holder field as shown to people: its count and the last four
// characters, the rest as '*'.
std::string maskedCardholder(std::string_view field);

class Tracer {
  public:
    using Output = std::function<void(const std::string& line)>;

    // Times are shown in milliseconds since `start`.
    Tracer(Clock::time_point start, bool showCardholder, Output output);

    // Splits each direction's bytes into frames and single bytes; a frame is
    // shown when its check byte has passed.
    void add(const Chunk& chunk);
    // Shows the frames that have not ended, as unfinished.
    void flush();

    // The lines of one frame, as add() shows it.
    std::string describe(const Frame& frame) const;

  private:
    struct Pending {
        std::string bytes;
        bool checkNext = false; // ETX seen: the next byte is the check byte
        Clock::time_point time;
    };

    void show(Clock::time_point time, Side from, const std::string& text);
    void showFrame(Side from, Pending& pending, bool unfinished);

    Clock::time_point start_;
    bool showCardholder_;
    Output output_;
    Pending library_;
    Pending terminal_;
};

} // namespace ruvsim

#endif
