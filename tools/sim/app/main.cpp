// ruvpos-sim: the simulated card-payment terminal as a program, and the
// relay, recorder and replayer of a real one.
#include "arguments.hpp"
#include "line_log.hpp"
#include "ruvsim/device.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/relay.hpp"
#include "ruvsim/replay.hpp"
#include "ruvsim/scenario.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report(const ruvsim::Dialogue& dialogue) {
    std::string types;
    for (const auto& frame : dialogue.frames) {
        if (!types.empty())
            types += ' ';
        types += frame.type != 0 ? frame.type : '?';
    }
    std::fprintf(stderr, "dialogue: %s%s\n", types.empty() ? "(no frame)" : types.c_str(),
                 dialogue.complete ? ", complete" : "");
    for (const auto& fault : dialogue.faults)
        std::fprintf(stderr, "  fault: %s\n", fault.describe().c_str());
    for (const auto& problem : dialogue.problems)
        std::fprintf(stderr, "  problem: %s\n", problem.c_str());
}

// Serves until a stop signal, the end of standard input, or the line
// stopping by itself (a fault hung it up, or a side failed).
template <typename Engine> void serve(const Engine& engine, int signals, bool watchInput) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (engine.running()) {
        const int ready = ::poll(fds, watchInput ? 2 : 1, 200);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0)
                return;
        }
    }
}

// Only a terminal (Ctrl-D) or a pipe from the program that started the
// simulator is an input someone ends on purpose. /dev/null, which a service
// gets, or a file would end at once.
bool inputCanEnd() {
    struct stat input {};
    return isatty(STDIN_FILENO) == 1 ||
           (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode));
}

// Before a simulated terminal on a pty stops, it reads what the library
// wrote last (its final ACK can still be on its way through the pty), so
// that the last dialogue's summary is whole.
void settle(ruvsim::Terminal& terminal, bool onPty) {
    if (onPty && terminal.running())
        terminal.sync();
}
template <typename Engine> void settle(Engine&, bool) {}

template <typename Engine>
void play(Engine& engine, const std::optional<ruvsim::Pty>& pty, int signals, bool watchInput) {
    // The path is printed once the line is served, so that a program that
    // waits for it can start at once.
    if (pty) {
        std::printf("%s\n", pty->slavePath().c_str());
        std::fflush(stdout);
    }
    engine.start();
    serve(engine, signals, watchInput);
    settle(engine, pty.has_value());
    engine.stop();
}

std::ifstream input(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    return in;
}

int run(Arguments& arguments, int signals) {
    const auto start = ruvsim::Clock::now();
    LineLog log(arguments, start);
    const bool watchInput = !arguments.untilSignal && inputCanEnd();
    std::optional<ruvsim::Pty> pty;
    if (arguments.line != Arguments::Line::Device)
        pty.emplace();

    if (arguments.line == Arguments::Line::Relay) {
        ruvsim::Relay relay(*pty, ruvsim::openDevice(arguments.device), log.observer());
        play(relay, pty, signals, watchInput);
    } else if (!arguments.replay.empty()) {
        auto in = input(arguments.replay);
        auto recording = ruvsim::readRecording(in);
        ruvsim::ReplayOptions options;
        options.keepTiming = arguments.keepTiming;
        options.lineRate = arguments.options.lineRate;
        options.onLine = log.observer();
        options.onMismatch = [](const std::string& text) {
            std::fprintf(stderr, "replay: %s\n", text.c_str());
        };
        std::unique_ptr<ruvsim::Replayer> replayer;
        if (pty)
            replayer = std::make_unique<ruvsim::Replayer>(*pty, std::move(recording), options);
        else
            replayer = std::make_unique<ruvsim::Replayer>(ruvsim::openDevice(arguments.device),
                                                          std::move(recording), options);
        play(*replayer, pty, signals, watchInput);
    } else {
        ruvsim::Options& options = arguments.options;
        if (!arguments.scenario.empty()) {
            auto in = input(arguments.scenario);
            options.nextPlan = ruvsim::planSource(ruvsim::readScenario(in, options.defaults));
        }
        options.keepDialogues = 1;
        options.onDialogue = report;
        options.onLine = log.observer();
        std::unique_ptr<ruvsim::Terminal> terminal;
        if (pty) {
            // Nothing drives sync() here: a closed port drops its input.
            options.dropInputOnClose = true;
            terminal = std::make_unique<ruvsim::Terminal>(*pty, options);
        } else {
            terminal =
                std::make_unique<ruvsim::Terminal>(ruvsim::openDevice(arguments.device), options);
        }
        play(*terminal, pty, signals, watchInput);
    }
    log.finish();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = parseArguments(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n\n%s", e.what(), usage());
        return 2;
    }
    if (arguments.help) {
        std::fputs(usage(), stdout);
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals arrive only through the descriptor. A shell starts
    // background jobs with SIGINT ignored, and an ignored signal never
    // reaches the descriptor: take the default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("ruvpos-sim: signalfd");
        return 1;
    }

    int status = 1;
    try {
        status = run(arguments, signals);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
        status = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
    }
    ::close(signals);
    return status;
}
