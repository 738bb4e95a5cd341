// ruvpos_bench_memory N: runs N dialogues, the twelve operations in turn,
// against an unpaced simulated terminal in a process of its own, and prints
// the peak resident memory of this process as
//   {"dialogues": N, "peak_rss_kib": K, "ru_maxrss_kib": M}
// K is the high-water mark of this program's own address space (VmHWM). M,
// from getrusage, keeps the peak of whatever process exec'd this one when
// that was larger, such as the Python interpreter of bench/run.
// Run with the line-settings shim in LD_PRELOAD.
#include "Operations.h"
#include "Preloads.h"
#include "ProcessUsage.h"
#include "TerminalProcess.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

void runDialogues(unsigned long count) {
    bench::TerminalProcess terminal(bench::Line::Unpaced);
    {
        bench::LibrarySession session(terminal.device());
        const auto& operations = bench::operations();
        for (unsigned long i = 0; i < count; ++i) {
            if (!session.run(operations[i % operations.size()])) {
                throw std::runtime_error(bench::LibrarySession::lastError());
            }
        }
    }
    const auto summary = terminal.finish();
    if (summary.complete != count || summary.problems != 0) {
        throw std::runtime_error("the terminal completed " + std::to_string(summary.complete) +
                                 " of " + std::to_string(count) + " dialogues");
    }
}

long highWaterKib() {
    std::ifstream status("/proc/self/status");
    const std::string key = "VmHWM:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    throw std::runtime_error("/proc/self/status has no VmHWM");
}

} // namespace

int main(int argc, char** argv) {
    const unsigned long count = argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (count == 0) {
        std::fprintf(stderr, "usage: %s DIALOGUES\n", argv[0]);
        return 2;
    }
    try {
        bench::requireLineShim();
        runDialogues(count);
        std::printf("{\"dialogues\": %lu, \"peak_rss_kib\": %ld, \"ru_maxrss_kib\": %ld}\n", count,
                    highWaterKib(), bench::ProcessUsage::now().peakResidentKib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos_bench_memory: %s\n", e.what());
        return 1;
    }
    return 0;
}
