// ruvpos-sim: the simulated card-payment terminal as a program, and the
// relay, recorder and replayer of a real one.
#include "arguments.hpp"
#include "line_log.hpp"
#include "ruvsim/replay.hpp"
#include "ruvsim/scenario.hpp"
#include "served_line.hpp"
#include "stop.hpp"
#if !defined(_WIN32)
#include "pty_shim.hpp"
#endif

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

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

// The path is printed once the line is served, so that a program that waits
// for it can start at once.
void announce(const std::string& path) {
    if (path.empty())
        return;
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
}

// Serves until a stop is asked for or the line stops by itself (a fault
// hung it up, or a side failed).
void serve(StopRequest& stop, const std::function<bool()>& running) {
    while (running())
        if (stop.wait(std::chrono::milliseconds(200)))
            return;
}

// Before a simulated terminal on a pty stops, it reads what the library
// wrote last (its final ACK can still be on its way through the pty), so
// that the last dialogue's summary is whole.
void settle(ruvsim::Terminal& terminal, bool onPty) {
    if (onPty && terminal.running())
        terminal.sync();
}
void settle(ruvsim::Replayer&, bool) {}

template <typename Engine> void play(Engine& engine, const ServedLine& line, StopRequest& stop) {
    engine.start();
    announce(line.path);
    serve(stop, [&engine] { return engine.running(); });
    settle(engine, !line.path.empty());
    engine.stop();
}

std::ifstream input(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    return in;
}

int run(Arguments& arguments, StopRequest& stop) {
    LineLog log(arguments, ruvsim::Clock::now());
    if (arguments.line == Arguments::Line::Relay) {
        relay(arguments, log, announce, [&stop](const auto& running) { serve(stop, running); });
    } else if (!arguments.replay.empty()) {
        auto in = input(arguments.replay);
        auto recording = ruvsim::readRecording(in);
        ruvsim::ReplayOptions options;
        options.keepTiming = arguments.keepTiming;
        options.onLine = log.observer();
        options.onMismatch = [](const std::string& text) {
            std::fprintf(stderr, "replay: %s\n", text.c_str());
        };
        ServedLine line = openServedLine(arguments, arguments.options.lineRate, true);
        ruvsim::Replayer replayer(std::move(line.end), std::move(recording), options);
        play(replayer, line, stop);
    } else {
        ruvsim::Options& options = arguments.options;
        if (!arguments.scenario.empty()) {
            auto in = input(arguments.scenario);
            options.nextPlan = ruvsim::planSource(ruvsim::readScenario(in, options.defaults));
        }
        options.keepDialogues = 1;
        options.onDialogue = report;
        options.onLine = log.observer();
        // Nothing drives sync() here: a closed port drops its input.
        ServedLine line = openServedLine(arguments, options.lineRate, true);
        ruvsim::Terminal terminal(std::move(line.end), options);
        play(terminal, line, stop);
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
    try {
#if !defined(_WIN32)
        if (arguments.line == Arguments::Line::Device || arguments.line == Arguments::Line::Relay)
            preloadShimForPty(arguments.device, argv);
#endif
        StopRequest stop(!arguments.untilSignal);
        return run(arguments, stop);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
        return 1;
    }
}
