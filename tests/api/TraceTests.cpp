// The library's field trace (RUVPOS_TRACE) on whole dialogues against the
// simulated terminal: the file holds what the simulator's own trace shows
// of the same line, the card number only masked, on a success and on every
// way a dialogue fails; a file that cannot be written changes no result,
// and without the variable nothing is written anywhere.
#include "Calls.h"
#include "HostLibrary.h"
#include "Operations.h"
#include "TraceDirectory.h"

#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"
#include "ruvsim/trace.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

const std::string cardNumber = "4111111111111111";

// The lines without their times, which the two ends of the line see a
// little apart; without the heading the library gives each dialogue.
std::string untimed(const std::string& trace) {
    std::istringstream lines(trace);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) {
            continue;
        }
        const bool timed = line.size() > 12 && line.compare(9, 3, " ms") == 0;
        out += (timed ? "TIME" + line.substr(12) : line) + "\n";
    }
    return out;
}

// A terminal on a pty of its own, and the simulator's trace of its line.
class TracedTerminal {
  public:
    TracedTerminal() : terminal_(pty_, options()) { terminal_.start(); }
    ~TracedTerminal() { terminal_.stop(); }
    TracedTerminal(const TracedTerminal&) = delete;
    TracedTerminal& operator=(const TracedTerminal&) = delete;

    const std::string& path() const { return pty_.slavePath(); }

    // Runs the operation with the plan, and returns its callbacks.
    Call exchange(const Operation& op, ruvsim::Plan plan) {
        HostLibrary& lib = HostLibrary::instance();
        EXPECT_EQ(lib.init(0, path().c_str(), 1, 1, nullptr), 1);
        terminal_.enqueue(std::move(plan));
        const Call call = run(op);
        if (terminal_.running()) {
            terminal_.sync();
        }
        lib.deinit();
        return call;
    }

    // What the simulator's trace showed of the line so far.
    std::string trace() {
        std::lock_guard<std::mutex> lock(mutex_);
        tracer_.flush();
        return lines_;
    }

  private:
    ruvsim::Options options() {
        ruvsim::Options options;
        options.onLine = [this](const ruvsim::Chunk& chunk) {
            std::lock_guard<std::mutex> lock(mutex_);
            tracer_.add(chunk);
        };
        return options;
    }

    std::mutex mutex_;
    std::string lines_;
    ruvsim::Tracer tracer_{ruvsim::Clock::now(), false,
                           [this](const std::string& line) { lines_ += line + "\n"; }};
    ruvsim::Pty pty_;
    ruvsim::Terminal terminal_;
};

class Trace : public TraceDirectory {
  protected:
    void SetUp() override {
        TraceDirectory::SetUp();
        file = dir + "/trace.txt";
    }
    void TearDown() override {
        unsetenv("RUVPOS_TRACE");
        TraceDirectory::TearDown();
    }

    std::string file;
};

struct Case {
    const char* name;
    const char* operation;
    std::vector<Fault> faults;
    // The library reads all that the terminal sends, so both ends see the
    // same line. A frame of a type it does not expect it reads only as far
    // as an abort message reaches.
    bool readsAll = true;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"payment", "functionOne", {}},
        {"payment with cashback", "functionThree", {}},
        {"period closing", "functionC", {}},
        {"nak of the request for approval",
         "functionOne",
         {Fault::nak(FaultPoint::ApprovalAnswer)}},
        {"nak of the amount", "functionOne", {Fault::nak(FaultPoint::AmountAnswer)}},
        {"abort at the amount request",
         "functionOne",
         {Fault::abort(FaultPoint::AmountRequest, "30")}},
        {"abort at the reply", "functionOne", {Fault::abort(FaultPoint::Reply, "17")}},
        {"reply of another type", "functionOne", {Fault::otherType(FaultPoint::Reply, '7')}, false},
        // Up to the card-holder count: the library then reads on into the
        // end of the line.
        {"read failure in the card-holder data",
         "functionOne",
         {Fault::cutAndHangUp(FaultPoint::Reply, 54)}},
    };
    return all;
}

ruvsim::Plan planOf(const Case& test) {
    ruvsim::Plan plan;
    plan.reply.cardholder = cardNumber;
    plan.faults = test.faults;
    return plan;
}

// A read that is already waiting when the pty is hung up may be woken with
// the pty's I/O error instead of its end of file, as the kernel's race goes.
std::vector<std::string> lineFailuresAlike(std::vector<std::string> errors) {
    for (std::string& error : errors) {
        if (error == "read: Input/output error") {
            error = "read: End of file";
        }
    }
    return errors;
}

void expectSameCall(const Call& traced, const Call& plain, const char* name) {
    EXPECT_EQ(traced.result, plain.result) << name;
    EXPECT_EQ(lineFailuresAlike(traced.errors), lineFailuresAlike(plain.errors)) << name;
    EXPECT_EQ(traced.texts, plain.texts) << name;
}

// How many entries a directory lists, . and .. included; -1 when it cannot
// be read.
int entriesIn(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return -1;
    }
    int entries = 0;
    while (readdir(listing) != nullptr) {
        ++entries;
    }
    closedir(listing);
    return entries;
}

// Each dialogue is appended in the form of the simulator's trace, with the
// time of its start and its port in front; the card number never whole.
TEST_F(Trace, HoldsEachDialogueAsTheSimulatorsTraceShowsIt) {
    ASSERT_EQ(setenv("RUVPOS_TRACE", file.c_str(), 1), 0);
    std::string before;
    for (const Case& test : cases()) {
        TracedTerminal terminal;
        terminal.exchange(operation(test.operation), planOf(test));
        const std::string all = contents(file);
        ASSERT_EQ(all.compare(0, before.size(), before), 0) << test.name << ": not appended";
        const std::string added = all.substr(before.size());
        before = all;
        EXPECT_EQ(added.rfind("# ", 0), 0u) << test.name;
        EXPECT_NE(added.find(", dialogue on " + terminal.path() + "\n"), std::string::npos)
            << test.name;
        if (test.readsAll) {
            EXPECT_EQ(untimed(added), untimed(terminal.trace())) << test.name;
        }
        EXPECT_EQ(added.find(cardNumber.substr(0, 5)), std::string::npos) << test.name;
    }
    EXPECT_NE(before.find("16************1111"), std::string::npos);
}

// A trace file that cannot be opened or written leaves every result and
// text as an untraced dialogue gives them, and creates nothing.
TEST_F(Trace, AFileThatCannotBeWrittenChangesNoResult) {
    const std::string unwritable[] = {dir, dir + "/missing/trace.txt", "/dev/null"};
    for (const Case& test : cases()) {
        unsetenv("RUVPOS_TRACE");
        const Call plain = TracedTerminal().exchange(operation(test.operation), planOf(test));
        for (const std::string& path : unwritable) {
            ASSERT_EQ(setenv("RUVPOS_TRACE", path.c_str(), 1), 0);
            const Call traced = TracedTerminal().exchange(operation(test.operation), planOf(test));
            expectSameCall(traced, plain, test.name);
        }
    }
    EXPECT_EQ(entriesIn(dir), 2) << "only . and .. in " << dir;
}

// Without the variable (or with it empty) the library writes no file: not
// in the working directory, the home directory or the temporary one.
TEST_F(Trace, WritesNothingWithoutTheVariable) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("HOME", dir.c_str(), 1);
    setenv("TMPDIR", dir.c_str(), 1);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value == nullptr) {
            unsetenv("RUVPOS_TRACE");
        } else {
            setenv("RUVPOS_TRACE", value, 1);
        }
        for (const Case& test : cases()) {
            TracedTerminal().exchange(operation(test.operation), planOf(test));
        }
    }
    ASSERT_EQ(chdir(previous), 0);
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("TMPDIR");
    EXPECT_EQ(entriesIn(dir), 2) << "only . and .. in " << dir;
}

// The heading holds the wall-clock time of the dialogue's start, and the
// lines' times count from that start: the first is within the dialogue.
TEST_F(Trace, TellsWhenTheDialogueStarted) {
    using namespace std::chrono;
    ASSERT_EQ(setenv("RUVPOS_TRACE", file.c_str(), 1), 0);
    TracedTerminal terminal;
    const auto wallBefore = time_point_cast<milliseconds>(system_clock::now());
    const auto before = steady_clock::now();
    terminal.exchange(operation("functionOne"), planOf(cases().front()));
    const auto elapsed = duration<double, std::milli>(steady_clock::now() - before).count();
    const auto wallAfter = system_clock::now();
    std::istringstream lines(contents(file));
    std::string heading;
    std::string first;
    ASSERT_TRUE(std::getline(lines, heading) && std::getline(lines, first));
    std::tm utc{};
    int milli = -1;
    char zone[4] = {};
    ASSERT_EQ(std::sscanf(heading.c_str(), "# %4d-%2d-%2d %2d:%2d:%2d.%3d %3s,", &utc.tm_year,
                          &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milli,
                          zone),
              8)
        << heading;
    EXPECT_STREQ(zone, "UTC");
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const auto started = system_clock::from_time_t(timegm(&utc)) + milliseconds(milli);
    EXPECT_GE(started, wallBefore) << heading;
    EXPECT_LE(started, wallAfter) << heading;
    ASSERT_EQ(first.compare(9, 3, " ms"), 0) << first;
    const double firstTime = std::stod(first.substr(0, 9));
    EXPECT_GE(firstTime, 0.0) << first;
    // As printed, to a tenth of a millisecond.
    EXPECT_LE(firstTime, elapsed + 0.05) << first;
}

// A dialogue in which no byte passed (its port did not open) is in the
// trace with its time and port, saying so; its result is the untraced one.
TEST_F(Trace, SaysSoWhenNoBytePassed) {
    const std::string port = dir + "/no-such-port";
    HostLibrary& lib = HostLibrary::instance();
    std::vector<Call> calls;
    for (const char* variable : {static_cast<const char*>(nullptr), file.c_str()}) {
        if (variable != nullptr) {
            ASSERT_EQ(setenv("RUVPOS_TRACE", variable, 1), 0);
        }
        ASSERT_EQ(lib.init(0, port.c_str(), 1, 1, nullptr), 1);
        calls.push_back(run(operation("functionOne")));
        lib.deinit();
    }
    expectSameCall(calls[1], calls[0], "a port that does not open");
    EXPECT_EQ(calls[1].result, 0);
    const std::string all = contents(file);
    const std::size_t headingEnd = all.find('\n') + 1;
    const std::string heading = all.substr(0, headingEnd);
    const std::string onPort = ", dialogue on " + port + "\n";
    EXPECT_EQ(heading.rfind("# ", 0), 0u) << heading;
    EXPECT_TRUE(heading.size() > onPort.size() &&
                heading.compare(heading.size() - onPort.size(), onPort.size(), onPort) == 0)
        << heading;
    EXPECT_EQ(all.substr(headingEnd), "    no byte passed on the line\n");
}

// The process's file-size limit set below the end of the next entry, or
// below the file's own size: each operation's result, texts and callbacks
// are those of an untraced one, the host gets no SIGXFSZ (its default
// action would end the process, this test with it) and the file stays as
// it was.
TEST_F(Trace, AFileSizeLimitChangesNoResultAndRaisesNoSignal) {
    std::string earlier;
    for (int i = 0; i < 40; ++i) {
        earlier += "# an earlier dialogue, long since over\n";
    }
    {
        std::ofstream out(file, std::ios::binary);
        out << earlier;
    }
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlim_t limits[] = {earlier.size() + 100, earlier.size() / 2};
    for (const rlim_t limit : limits) {
        for (const Case& test : cases()) {
            unsetenv("RUVPOS_TRACE");
            const Call plain = TracedTerminal().exchange(operation(test.operation), planOf(test));
            ASSERT_EQ(setenv("RUVPOS_TRACE", file.c_str(), 1), 0);
            TracedTerminal terminal;
            const rlimit small{limit, saved.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            const Call traced = terminal.exchange(operation(test.operation), planOf(test));
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
            expectSameCall(traced, plain, test.name);
            sigset_t pending;
            ASSERT_EQ(sigpending(&pending), 0);
            EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0) << test.name;
            EXPECT_TRUE(contents(file) == earlier) << test.name << ", limit " << limit;
        }
    }
}

} // namespace
