// Runs many dialogues in one process, through the exported functions,
// against the simulated terminal on a pty, and prints the descriptors and
// resident memory of the process after a warm-up and at the end.
//
//   soak [--dialogues N] [--check]
//
// N defaults to 100000. Every dialogue must end as its plan says: approved
// with one result callback, or failed with one error callback; anything
// else fails the run. With --check the run also fails when descriptors grew
// at all or resident memory by more than 2 MiB.
#include "Mix.h"
#include "ProcessFigures.h"

#include "RuvPosInterface.h"

#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t defaultDialogues = 100000;
// Every operation against every behaviour twenty times, and one new
// library state, before the first figures are taken: what runs only once
// (the first use of each path, the allocator's pools) is paid for by then.
constexpr std::size_t warmUpDialogues = 1680;
// The library's state is created anew this often, with a connection test.
constexpr std::size_t dialoguesPerInit = 1000;
constexpr std::size_t memoryAllowanceKiB = 2048;

struct Arguments {
    std::size_t dialogues = defaultDialogues;
    bool check = false;
};

bool parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            arguments.check = true;
        } else if (std::strcmp(argv[i], "--dialogues") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long count = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || count == 0) {
                return false;
            }
            arguments.dialogues = static_cast<std::size_t>(count);
        } else {
            return false;
        }
    }
    return true;
}

struct Tally {
    std::size_t results = 0;
    std::size_t errors = 0;
    std::string lastError;
};
Tally tally;

void RUVPOS_CALL onResult(void*, ...) {
    ++tally.results;
}
void RUVPOS_CALL onError(const char* text) {
    ++tally.errors;
    tally.lastError = text;
}

class Soak {
  public:
    explicit Soak(const ruvsim::Pty& line) : device_(line.slavePath()) { init(); }
    ~Soak() { deinitlibrary(); }
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // Runs dialogue `index` and tells whether it ended as planned.
    bool run(ruvsim::Terminal& terminal, std::size_t index) {
        if (index > 0 && index % dialoguesPerInit == 0) {
            deinitlibrary();
            init();
        }
        SoakDialogue dialogue = soakDialogue(index);
        terminal.enqueue(std::move(dialogue.plan));
        tally = Tally{};
        const int32_t result = dialogue.call(&tally, onResult, onError);
        // Drops what the terminal sent that the library left unread, as
        // closing a real port does.
        terminal.sync();
        const bool planned = dialogue.approves
                                 ? result == 1 && tally.results == 1 && tally.errors == 0
                                 : result == 0 && tally.results == 0 && tally.errors == 1;
        if (planned) {
            ++(dialogue.approves ? approved : failed);
        } else {
            std::fprintf(stderr,
                         "dialogue %zu, %s, terminal %s: result %d, %zu results, %zu errors%s%s\n",
                         index, dialogue.operation.c_str(), dialogue.behaviour.c_str(),
                         static_cast<int>(result), tally.results, tally.errors,
                         tally.errors > 0 ? ", last: " : "", tally.lastError.c_str());
        }
        return planned;
    }

    // Dialogues that ended as planned, by their plan.
    std::size_t approved = 0;
    std::size_t failed = 0;

  private:
    void init() {
        tally = Tally{};
        if (initlibrary(0, device_.c_str(), 1, 1, onError) != 1 || testConnection(onError) != 1) {
            std::fprintf(stderr, "cannot initialise the library on %s: %s\n", device_.c_str(),
                         tally.lastError.c_str());
            std::exit(1);
        }
    }

    std::string device_;
};

void print(const char* when, const ProcessFigures& figures) {
    std::printf("%-6s %zu descriptors, VmRSS %zu KiB\n", when, figures.descriptors,
                figures.residentKiB);
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: %s [--dialogues N] [--check]\n", argv[0]);
        return 2;
    }
    ruvsim::Pty line;
    ruvsim::Options options;
    // Only the current record is needed; keeping them all would grow.
    options.keepDialogues = 1;
    ruvsim::Terminal terminal(line, options);
    terminal.start();
    Soak soak(line);
    std::printf("soak: %zu dialogues against the simulated terminal on %s\n", arguments.dialogues,
                line.slavePath().c_str());

    std::size_t unplanned = 0;
    for (std::size_t i = 0; i < warmUpDialogues; ++i) {
        unplanned += soak.run(terminal, i) ? 0 : 1;
    }
    soak.approved = 0;
    soak.failed = 0;
    const ProcessFigures start = ProcessFigures::now();
    print("start:", start);
    std::fflush(stdout);

    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < arguments.dialogues; ++i) {
        unplanned += soak.run(terminal, warmUpDialogues + i) ? 0 : 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    const ProcessFigures end = ProcessFigures::now();
    print("end:", end);
    std::printf("%zu dialogues in %.1f s (%.0f a second) after %zu for warm-up: %zu approved, "
                "%zu failed as planned, %zu not as planned\n",
                arguments.dialogues, took.count(), arguments.dialogues / took.count(),
                warmUpDialogues, soak.approved, soak.failed, unplanned);
    terminal.stop();

    bool passed = unplanned == 0;
    if (arguments.check) {
        if (end.descriptors > start.descriptors) {
            std::printf("FAIL: descriptors grew from %zu to %zu\n", start.descriptors,
                        end.descriptors);
            passed = false;
        }
        if (end.residentKiB > start.residentKiB + memoryAllowanceKiB) {
            std::printf("FAIL: resident memory grew by %zu KiB, more than %zu KiB\n",
                        end.residentKiB - start.residentKiB, memoryAllowanceKiB);
            passed = false;
        }
    }
    return passed ? 0 : 1;
}
