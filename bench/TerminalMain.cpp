// ruvpos_bench_terminal: the simulated terminal for the benchmarks, in a
// process of its own so that the bench process's processor time and memory
// are the library's alone.
//
//   ruvpos_bench_terminal unpaced|paced|silent-reply BENCH_PID
//
// Prints "device PATH" once the line is ready; in silent-reply mode, after
// each silence, "idle SILENCE_NS CPU_NS SETTLED_CPU_NS": its length, and the
// processor time BENCH_PID used over all of it and from 10 ms into it. Serves until its standard
// input closes, then prints "summary DIALOGUES COMPLETE PROBLEMS BYTES" and up to five "problem
// TEXT" lines.
#include "LineRelay.h"

#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// How long the terminal keeps silent before each reply in silent-reply mode.
constexpr std::chrono::seconds replySilence{2};

constexpr std::size_t problemsShown = 5;

struct Tally {
    unsigned long dialogues = 0;
    unsigned long complete = 0;
    unsigned long problems = 0;
    unsigned long bytes = 0;
    std::vector<std::string> problemTexts;

    void add(const ruvsim::Dialogue& dialogue) {
        ++dialogues;
        complete += dialogue.complete ? 1 : 0;
        problems += dialogue.problems.size();
        bytes += dialogue.received.size() + dialogue.sent.size();
        for (const auto& text : dialogue.problems) {
            if (problemTexts.size() < problemsShown) {
                problemTexts.push_back(text);
            }
        }
    }
};

void waitForEndOfInput() {
    char byte;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

int serve(const std::string& mode, pid_t bench) {
    // Timed waits end when asked, not up to 50 microseconds later.
    prctl(PR_SET_TIMERSLACK, 1UL);

    ruvsim::Pty pty;
    Tally tally;
    ruvsim::Options options;
    // The records are only counted; keeping them would grow the process
    // over thousands of dialogues.
    options.keepDialogues = 1;
    options.onDialogue = [&tally](const ruvsim::Dialogue& dialogue) { tally.add(dialogue); };

    std::unique_ptr<ruvsim::Terminal> terminal;
    std::unique_ptr<bench::LineRelay> relay;
    if (mode == "unpaced") {
        terminal = std::make_unique<ruvsim::Terminal>(pty, options);
    } else if (mode == "paced" || mode == "silent-reply") {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::system_error(errno, std::generic_category(), "socketpair");
        }
        options.lineRate = mode == "paced";
        // The slave end reaches the terminal through the relay, in order
        // behind everything the library wrote: what sync() needs.
        options.slaveFd = pty.slaveFd();
        terminal = std::make_unique<ruvsim::Terminal>(ends[1], options);
        bench::LineRelay::Settings settings;
        settings.paced = options.lineRate;
        if (mode == "silent-reply") {
            settings.replySilence = replySilence;
        }
        settings.watched = bench;
        settings.report = stdout;
        relay = std::make_unique<bench::LineRelay>(pty.releaseMaster(), ends[0], settings);
    } else {
        throw std::invalid_argument("unknown mode " + mode);
    }
    terminal->start();
    std::printf("device %s\n", pty.slavePath().c_str());
    std::fflush(stdout);

    waitForEndOfInput();
    // The library's last ACK may still be on its way; the terminal reads
    // everything before its record of the last dialogue closes.
    terminal->sync();
    terminal->stop();
    relay.reset();
    std::printf("summary %lu %lu %lu %lu\n", tally.dialogues, tally.complete, tally.problems,
                tally.bytes);
    for (const auto& text : tally.problemTexts) {
        std::printf("problem %s\n", text.c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s unpaced|paced|silent-reply BENCH_PID\n", argv[0]);
        return 2;
    }
    try {
        return serve(argv[1], static_cast<pid_t>(std::strtol(argv[2], nullptr, 10)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos_bench_terminal: %s\n", e.what());
        return 1;
    }
}
