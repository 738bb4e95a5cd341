// The simulated terminal in a process of its own (ruvpos_bench_terminal),
// so that the processor time and the memory of the bench process are the
// library's alone.
#ifndef RUVPOS_BENCH_TERMINALPROCESS_H
#define RUVPOS_BENCH_TERMINALPROCESS_H

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

enum class Line {
    Unpaced,     // the terminal answers at once
    Paced,       // both directions take the time of a 1200 baud 7E2 line
    SilentReply, // the terminal is silent for a while before each reply
};

// What the terminal saw over its whole life.
struct TerminalSummary {
    unsigned long dialogues = 0;
    unsigned long complete = 0;            // played to the regular end
    unsigned long problems = 0;            // faults it found in the library's bytes
    unsigned long bytes = 0;               // on the line, both directions
    std::vector<std::string> problemTexts; // the first few
};

class TerminalProcess {
  public:
    // Starts the terminal and waits until its line is ready. Throws
    // std::runtime_error.
    explicit TerminalProcess(Line line);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // The device the library opens.
    const std::string& device() const { return device_; }

    // The next report line of the terminal, for example after each silence
    // "idle SILENCE_NS CPU_NS SETTLED_CPU_NS" (see TerminalMain.cpp). Blocks.
    std::string nextReport();

    // Ends the terminal and returns its summary. Throws std::runtime_error
    // when the process fails.
    TerminalSummary finish();

  private:
    pid_t pid_ = -1;
    int control_ = -1;
    std::FILE* reports_ = nullptr;
    std::string device_;
};

} // namespace bench

#endif
