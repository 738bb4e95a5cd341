// Whole dialogues of the twelve operations over a pty, against the simulated
// terminal in a process of its own (TerminalProcess.h):
//
//   dialogue/OP         the terminal answers at once: what the library
//                       itself costs per dialogue, port opening and closing
//                       included
//   line_rate/OP        both directions at 1200 baud 7E2: the dialogue's
//                       time against the line time of the bytes it moves
//   silent_terminal/OP  the terminal keeps silent before its reply: the
//                       processor time the library uses while it waits
//   after_sleep/OP      an unpaced dialogue after the process slept as long
//
// Run with the line-settings shim and the I/O counter in LD_PRELOAD.
#include "Operations.h"
#include "Preloads.h"
#include "ProcessUsage.h"
#include "TerminalProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace {

using bench::IoCounter;
using bench::LibrarySession;
using bench::Line;
using bench::Operation;
using bench::ProcessUsage;
using bench::TerminalProcess;
using Clock = std::chrono::steady_clock;

// One character on the line: 11 bits at 1200 baud.
constexpr double characterSeconds = 11.0 / 1200.0;

unsigned long lineBytes(const ruvpos_bench_io& io) {
    return io.read_bytes + io.write_bytes;
}

ruvpos_bench_io since(const ruvpos_bench_io& before, const ruvpos_bench_io& after) {
    return {after.opens - before.opens,
            after.reads - before.reads,
            after.reads_blocked - before.reads_blocked,
            after.read_bytes - before.read_bytes,
            after.writes - before.writes,
            after.write_bytes - before.write_bytes,
            after.polls - before.polls};
}

// A measurement counts only when every dialogue went right on both sides:
// the library reported success and called back once, opened its port once,
// and the terminal saw each dialogue to its regular end without a fault in
// the library's bytes. Returns what went wrong, or nothing.
std::string fault(TerminalProcess& terminal, const LibrarySession& session,
                  const ruvpos_bench_io& io, unsigned long dialogues) {
    const auto summary = terminal.finish();
    if (summary.problems != 0) {
        return "the terminal found " + std::to_string(summary.problems) + " faults, first: " +
               (summary.problemTexts.empty() ? std::string("?") : summary.problemTexts.front());
    }
    if (summary.dialogues != dialogues || summary.complete != dialogues) {
        return "the terminal completed " + std::to_string(summary.complete) + " of " +
               std::to_string(summary.dialogues) + " dialogues, the library ran " +
               std::to_string(dialogues);
    }
    if (session.results() != dialogues) {
        return "the library called back " + std::to_string(session.results()) + " times";
    }
    if (io.opens != dialogues || summary.bytes != lineBytes(io)) {
        return "the library moved " + std::to_string(lineBytes(io)) + " bytes in " +
               std::to_string(io.opens) + " port openings, the terminal saw " +
               std::to_string(summary.bytes);
    }
    return {};
}

void perDialogue(benchmark::State& state, const char* name, double total) {
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

void runUnpaced(benchmark::State& state, const Operation& operation) {
    TerminalProcess terminal(Line::Unpaced);
    const IoCounter counter;
    counter.watch(terminal.device());
    LibrarySession session(terminal.device());
    const auto before = ProcessUsage::now();
    for (auto _ : state) {
        if (!session.run(operation)) {
            state.SkipWithError(LibrarySession::lastError().c_str());
            return;
        }
    }
    const auto after = ProcessUsage::now();
    const auto io = counter.read();
    const auto dialogues = static_cast<unsigned long>(state.iterations());
    if (const auto wrong = fault(terminal, session, io, dialogues); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    state.counters["dialogues_per_s"] =
        benchmark::Counter(static_cast<double>(dialogues), benchmark::Counter::kIsRate);
    perDialogue(state, "cpu_us", (after.processorSeconds - before.processorSeconds) * 1e6);
    perDialogue(state, "vcsw",
                static_cast<double>(after.voluntarySwitches - before.voluntarySwitches));
    perDialogue(state, "reads", static_cast<double>(io.reads));
    perDialogue(state, "reads_blocked", static_cast<double>(io.reads_blocked));
    perDialogue(state, "polls", static_cast<double>(io.polls));
    perDialogue(state, "writes", static_cast<double>(io.writes));
    perDialogue(state, "bytes", static_cast<double>(lineBytes(io)));
}

void runAtLineRate(benchmark::State& state, const Operation& operation) {
    TerminalProcess terminal(Line::Paced);
    const IoCounter counter;
    counter.watch(terminal.device());
    LibrarySession session(terminal.device());
    // The library returns once its last ACK is written, and a pty lets it
    // close the port while that ACK is still on the line, where a serial
    // port's close waits until it has gone. Every timed dialogue follows
    // another and waits that ACK out before its own first frame can pass,
    // so each carries the line time of one such ACK, as on a real port.
    if (!session.run(operation)) {
        state.SkipWithError(LibrarySession::lastError().c_str());
        return;
    }
    double ratioSum = 0;
    double ratioMax = 0;
    double secondsSum = 0;
    const auto timedFrom = counter.read();
    for (auto _ : state) {
        const auto io = counter.read();
        const auto start = Clock::now();
        const bool done = session.run(operation);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (!done) {
            state.SkipWithError(LibrarySession::lastError().c_str());
            return;
        }
        const auto bytes = lineBytes(since(io, counter.read()));
        const double bound = static_cast<double>(bytes) * characterSeconds;
        ratioSum += elapsed.count() / bound;
        ratioMax = std::max(ratioMax, elapsed.count() / bound);
        secondsSum += elapsed.count();
    }
    const auto io = counter.read();
    const auto timed = since(timedFrom, io);
    const auto dialogues = static_cast<unsigned long>(state.iterations());
    if (const auto wrong = fault(terminal, session, io, dialogues + 1); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    const double boundSeconds = static_cast<double>(lineBytes(timed)) * characterSeconds;
    perDialogue(state, "bytes", static_cast<double>(lineBytes(timed)));
    perDialogue(state, "bound_ms", boundSeconds * 1e3);
    perDialogue(state, "time_ms", secondsSum * 1e3);
    perDialogue(state, "over_bound_ms", (secondsSum - boundSeconds) * 1e3);
    perDialogue(state, "ratio", ratioSum);
    state.counters["ratio_max"] = ratioMax;
    perDialogue(state, "reads", static_cast<double>(timed.reads));
    perDialogue(state, "polls", static_cast<double>(timed.polls));
}

void runWithSilentTerminal(benchmark::State& state, const Operation& operation) {
    TerminalProcess terminal(Line::SilentReply);
    const IoCounter counter;
    counter.watch(terminal.device());
    LibrarySession session(terminal.device());
    double silenceMs = 0;
    double idleUs = 0;
    double settledUs = 0;
    double settledMaxUs = 0;
    const auto before = ProcessUsage::now();
    for (auto _ : state) {
        if (!session.run(operation)) {
            state.SkipWithError(LibrarySession::lastError().c_str());
            return;
        }
        // The terminal reports before it sends the reply, so the line is
        // there by the time the dialogue has returned.
        unsigned long long silenceNs = 0;
        unsigned long long idleNs = 0;
        unsigned long long settledNs = 0;
        const auto report = terminal.nextReport();
        if (std::sscanf(report.c_str(), "idle %llu %llu %llu", &silenceNs, &idleNs, &settledNs) !=
            3) {
            state.SkipWithError(("the terminal reported " + report).c_str());
            return;
        }
        silenceMs += static_cast<double>(silenceNs) * 1e-6;
        idleUs += static_cast<double>(idleNs) * 1e-3;
        settledUs += static_cast<double>(settledNs) * 1e-3;
        settledMaxUs = std::max(settledMaxUs, static_cast<double>(settledNs) * 1e-3);
    }
    const auto after = ProcessUsage::now();
    const auto io = counter.read();
    const auto dialogues = static_cast<unsigned long>(state.iterations());
    if (const auto wrong = fault(terminal, session, io, dialogues); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    perDialogue(state, "silence_ms", silenceMs);
    perDialogue(state, "idle_cpu_us", idleUs);
    perDialogue(state, "settled_cpu_us", settledUs);
    state.counters["settled_cpu_us_max"] = settledMaxUs;
    perDialogue(state, "dialogue_cpu_us", (after.processorSeconds - before.processorSeconds) * 1e6);
    perDialogue(state, "vcsw",
                static_cast<double>(after.voluntarySwitches - before.voluntarySwitches));
    perDialogue(state, "polls", static_cast<double>(io.polls));
    perDialogue(state, "reads_blocked", static_cast<double>(io.reads_blocked));
}

// The silent terminal's dialogue against one that is no different but for
// the process having slept as long before it: what waking costs by itself.
void runAfterSleep(benchmark::State& state, const Operation& operation) {
    TerminalProcess terminal(Line::Unpaced);
    const IoCounter counter;
    counter.watch(terminal.device());
    LibrarySession session(terminal.device());
    double processorSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.ResumeTiming();
        const auto before = ProcessUsage::now();
        const bool done = session.run(operation);
        processorSeconds += ProcessUsage::now().processorSeconds - before.processorSeconds;
        if (!done) {
            state.SkipWithError(LibrarySession::lastError().c_str());
            return;
        }
    }
    const auto io = counter.read();
    const auto dialogues = static_cast<unsigned long>(state.iterations());
    if (const auto wrong = fault(terminal, session, io, dialogues); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    perDialogue(state, "cpu_us", processorSeconds * 1e6);
}

// The benchmark library does not expect exceptions from a benchmark.
template <void (*Run)(benchmark::State&, const Operation&)>
void guarded(benchmark::State& state, const Operation* operation) {
    try {
        Run(state, *operation);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void registerBenchmarks() {
    for (const auto& operation : bench::operations()) {
        const std::string name = operation.name;
        benchmark::RegisterBenchmark(("dialogue/" + name).c_str(), guarded<runUnpaced>, &operation)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& operation : bench::operations()) {
        const std::string name = operation.name;
        benchmark::RegisterBenchmark(("line_rate/" + name).c_str(), guarded<runAtLineRate>,
                                     &operation)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("silent_terminal/functionOne", guarded<runWithSilentTerminal>,
                                 &bench::operations().front())
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("after_sleep/functionOne", guarded<runAfterSleep>,
                                 &bench::operations().front())
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv) {
    try {
        bench::requireLineShim();
        const IoCounter probe;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
