#ifndef RUVPOS_DIALOGUE_DIALOGUETRACE_H
#define RUVPOS_DIALOGUE_DIALOGUETRACE_H

#include "LineDecoder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ruvpos {

// The field trace: off unless the environment variable RUVPOS_TRACE names a
// file when a dialogue starts. Then the bytes of the dialogue are kept as
// they pass, one note per read or write, and when the dialogue ends (with
// its reply, a refusal, an abort or a failed read) they are decoded and
// appended to that file in one write; a dialogue in which no byte passed
// (the port did not open) is appended as its heading and a line saying so.
// Writing the file never fails the dialogue: a trace that cannot be written
// is dropped without a word. A process's dialogue observer gets the same
// decoded lines of every dialogue, with or without the file.
class DialogueTrace {
  public:
    // Reads the variable; with it, starts the clock of the dialogue on
    // `portName`.
    void begin(const std::string& portName) noexcept;
    // Bytes the library wrote or read, now.
    void note(LineSide from, const char* bytes, std::size_t count) noexcept;
    // Appends the dialogue to the file, if it is on, and turns it off.
    void end() noexcept;

    // Begins a dialogue's trace on construction and ends it on
    // destruction, whichever way the dialogue ends.
    class Scope {
      public:
        Scope(DialogueTrace& trace, const std::string& portName) : trace_(trace) {
            trace_.begin(portName);
        }
        ~Scope() { trace_.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        DialogueTrace& trace_;
    };

  private:
    struct Chunk {
        LineSide from;
        LineDecoder::Clock::time_point time;
        std::string bytes;
    };

    bool on = false;
    bool observed = false;
    std::string path;
    std::string heading;
    LineDecoder::Clock::time_point start;
    std::vector<Chunk> chunks;
};

} // namespace ruvpos

#endif
