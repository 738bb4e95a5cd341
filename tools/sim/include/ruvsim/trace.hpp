// A decoded trace of the line, for people: every frame with its fields, and
// every single byte between frames, as they pass.
//
//      12.3 ms  ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok
//                           EcrNumber                01
//      14.0 ms  POS->ECR  ACK
//
// Frames are cut as the library's reads cut them (see library_reads.hpp):
// the first byte of a frame is taken as STX whatever it is, STX and ETX
// inside a frame are dropped, and a frame is as long as its type says. What
// a frame that is not sound (not ended, its byte before the last no ETX, a
// byte dropped, or its payload not as long as due) holds in its fields is
// shown with every digit as '*', as is every single byte that is a digit.
// The card-holder field always shows only its count and the last four of
// the characters the count announces, unless `showCardholder`.
#ifndef RUVSIM_TRACE_HPP
#define RUVSIM_TRACE_HPP

#include "ruvsim/traffic.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ruvsim {

// The library's class for a message type ("SendAmount6" for '4' and '6'),
// "" for a character that is no message type.
const char* className(char type);

// What a response code of an abort message means, in English; codes are
// compared exactly, so "0d" is an undefined error like any unknown code.
const char* responseMeaning(std::string_view code);

class Tracer {
  public:
    using Output = std::function<void(const std::string& line)>;

    // Times are shown in milliseconds since `start`. With `showCardholder`
    // every byte is shown as it is.
    Tracer(Clock::time_point start, bool showCardholder, Output output);
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // Cuts each direction's bytes into frames and single bytes; a frame is
    // shown when its last byte has passed.
    void add(const Chunk& chunk);
    // Shows the frames that have not ended, as unfinished.
    void flush();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ruvsim

#endif
