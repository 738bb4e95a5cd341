#include "Demo.h"

#include "Commands.h"
#include "DemoLine.h"
#include "DemoPreload.h"
#include "DemoTap.h"
#include "Operations.h"
#include "Output.h"
#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace ruvcli {
namespace {

using Clock = std::chrono::steady_clock;

// The text the library puts on the line for a number: decimal, right-aligned
// in its width, '0' on the left, a minus sign after the fill.
std::string lineText(int32_t number, std::size_t width) {
    std::string digits = std::to_string(number);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

struct Step {
    const Operation* operation;
    std::vector<int32_t> numbers;
    std::string title;
};

// One operation through the library, then its frames from the terminal's
// record. True when it succeeded and the terminal found nothing wrong.
bool runStep(const Step& step, ruvsim::Terminal& terminal, LineTap& tap, bool showCardholder) {
    std::printf("\n%s\n", step.title.c_str());
    const Clock::time_point start = Clock::now();
    const Outcome outcome = runOperation(*step.operation, step.numbers);
    // Everything the library wrote has been read and answered once sync()
    // returns, and the record of the dialogue is closed.
    const ruvsim::Dialogue dialogue = terminal.sync();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    printFrames(dialogue, tap, start, showCardholder);
    for (const auto& problem : dialogue.problems)
        std::printf("  the terminal found: %s\n", problem.c_str());
    if (!outcome.ok) {
        std::printf("  %s failed after %.3f s: %s\n", step.operation->function, took,
                    shown(outcome.error).c_str());
        return false;
    }
    std::printf("  %s returned 1 after %.3f s; onResult received:\n", step.operation->function,
                took);
    std::vector<Row> rows;
    for (const auto& [name, value] : replyRows(*step.operation, outcome.texts, showCardholder))
        rows.emplace_back(name, shown(value));
    printTable(stdout, rows, "    ");
    return dialogue.problems.empty();
}

int play(const CommandLine& line) {
    const int32_t ecr = ecrNumber(line);
    const int32_t operatorNumber = ruvcli::operatorNumber(line);

    ruvsim::Pty pty;
    LineTap tap(pty.releaseMaster());
    ruvsim::Options options;
    options.ecrNumber = lineText(ecr, 2);
    options.operatorNumber = lineText(operatorNumber, 4);
    // The terminal's bytes take as long as on a real 1200 baud line, so the
    // times shown are those a technician would see.
    options.lineRate = true;
    options.slaveFd = pty.slaveFd();
    std::optional<ruvsim::Terminal> terminal;
    try {
        terminal.emplace(tap.terminalEnd(), options);
    } catch (...) {
        // Not taken over: closing it ends the tap.
        ::close(tap.terminalEnd());
        throw;
    }
    terminal->start();

    std::printf("simulated terminal on %s, paced as a 1200 baud 7E2 line\n"
                "initlibrary(0, \"%s\", %d, %d)\n",
                pty.slavePath().c_str(), pty.slavePath().c_str(), static_cast<int>(ecr),
                static_cast<int>(operatorNumber));
    const Outcome init = runInit(pty.slavePath(), ecr, operatorNumber);
    if (!init.ok) {
        std::printf("  initlibrary failed: %s\n", shown(init.error).c_str());
        return 1;
    }
    const std::vector<Step> steps = {
        {findOperation("one"), {1500}, "functionOne(amount 1500): a payment"},
        {findOperation("close-period"), {}, "functionC(): the period closing"},
    };
    bool ok = true;
    for (const auto& step : steps)
        ok = runStep(step, *terminal, tap, line.showCardholder) && ok;
    deinitlibrary();
    terminal->stop();
    std::printf("\n%s\n",
                ok ? "demo complete: both dialogues ran to the end" : "demo failed: see above");
    return ok ? 0 : 1;
}

} // namespace

int runDemo(const CommandLine& line, char** argv) {
    if (line.port || line.json || !line.values.empty())
        throw UsageError("demo makes its own line and prints for people: it takes no --port, "
                         "--json or operation numbers");
    try {
        ensureLineShim(argv);
        return play(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos: demo: %s\n", e.what());
        return 1;
    }
}

} // namespace ruvcli
