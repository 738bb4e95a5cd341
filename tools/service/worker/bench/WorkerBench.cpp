// From run() to the first byte of the dialogue on the line, A/B in one run:
// with the worker process started ahead, as DialogueWorker keeps one, and
// with a worker started for the call, as the first call of a new
// DialogueWorker pays. The program is its own worker.
#include "DialogueWorker.h"

#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class Ends : public ruvposd::DialogueListener {
  public:
    void acknowledged(char) override {}
    bool mayWrite(char) override { return true; }
    void received(char) override {}
    void ended(const ruvposd::DialogueEnd&) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
        ended_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// The simulated terminal, which notes when the library's first byte of a
// dialogue arrives.
struct Line {
    Line() {
        ruvsim::Options options;
        options.onLine = [this](const ruvsim::Chunk& chunk) {
            if (chunk.from == ruvsim::Side::Library && !first.load()) {
                firstAt = chunk.time;
                first.store(true);
            }
        };
        terminal = std::make_unique<ruvsim::Terminal>(pty, options);
        terminal->start();
    }
    ~Line() { terminal->stop(); }

    // The time from `start` to the first byte, once the call has ended.
    double secondsSince(Clock::time_point start, Ends& ends) {
        ends.wait();
        terminal->sync();
        const double seconds = std::chrono::duration<double>(firstAt - start).count();
        first.store(false);
        return seconds;
    }

    ruvsim::Pty pty;
    std::unique_ptr<ruvsim::Terminal> terminal;
    std::atomic<bool> first{false};
    Clock::time_point firstAt;
};

const ruvposd::DialogueJob payment{"functionOne", {1500}};

std::filesystem::path self() {
    return std::filesystem::canonical("/proc/self/exe");
}

void startedAhead(benchmark::State& state) {
    Line line;
    ruvposd::DialogueWorker worker(self(), {line.pty.slavePath(), 1, 1});
    Ends ends;
    // The first call waits for the worker that is being started.
    worker.run(payment, ends);
    line.secondsSince(Clock::now(), ends);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        worker.run(payment, ends);
        state.SetIterationTime(line.secondsSince(start, ends));
    }
}

void startedForTheCall(benchmark::State& state) {
    Line line;
    Ends ends;
    for (auto _ : state) {
        state.PauseTiming();
        auto worker = std::make_unique<ruvposd::DialogueWorker>(
            self(), ruvposd::LineSettings{line.pty.slavePath(), 1, 1});
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        worker->run(payment, ends);
        state.SetIterationTime(line.secondsSince(start, ends));
        state.PauseTiming();
        worker.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(startedAhead)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(startedForTheCall)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "worker") {
        return ruvposd::workerMain();
    }
    // The workers open the pty through the library: they need the shim.
    ::setenv("LD_PRELOAD", RUVPOSD_BENCH_SHIM, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
