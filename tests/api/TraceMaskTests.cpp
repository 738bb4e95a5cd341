// The library's field trace (RUVPOS_TRACE) never holds a card number, however
// the terminal frames its reply: every operation that returns a card number,
// against a stray first byte, STX or ETX inside the reply, bytes the library
// does not read after the check byte, a reply cut short, and the simulated
// terminal's other reply faults. Neither the whole number nor any 7 digits
// of it in a row may appear in the file.
#include "Calls.h"
#include "HostLibrary.h"
#include "Operations.h"
#include "TraceDirectory.h"

#include "ruvsim/layout.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

const std::string cardNumber = "4975318642097531";
constexpr std::size_t longestRun = 6;

// The payload offset of the card-holder count in a reply of this type, from
// the simulator's own layouts.
std::size_t cardholderAt(char reply) {
    std::size_t at = 1;
    for (const ruvsim::FieldSpec& spec : ruvsim::layoutOf(reply)) {
        if (spec.field == ruvsim::Field::Cardholder) {
            return at;
        }
        at += spec.width;
    }
    return at;
}

// A fault of the reply, given where the card-holder field stands.
using ReplyFault = std::function<std::vector<Fault>(std::size_t cardholder)>;

struct Cell {
    const char* name;
    ReplyFault faults;
};

std::vector<Fault> one(Fault fault) {
    return {std::move(fault)};
}

Fault insert(std::size_t offset, char byte) {
    return Fault::insertByte(FaultPoint::Reply, offset, byte);
}

// Faults that move the reply's bytes from where the library reads them.
std::vector<Cell> framingFaults() {
    return {
        {"a stray first byte",
         [](std::size_t) { return one(Fault::startByte(FaultPoint::Reply, '\x7F')); }},
        {"a digit for the first byte",
         [](std::size_t) { return one(Fault::startByte(FaultPoint::Reply, '4')); }},
        {"ETX in the fixed part", [](std::size_t) { return one(insert(10, '\x03')); }},
        {"ETX before the count", [](std::size_t at) { return one(insert(at, '\x03')); }},
        {"ETX in the card number", [](std::size_t at) { return one(insert(at + 2 + 2, '\x03')); }},
        {"STX in the fixed part", [](std::size_t) { return one(insert(10, '\x02')); }},
        {"STX before the count", [](std::size_t at) { return one(insert(at, '\x02')); }},
        {"STX in the card number", [](std::size_t at) { return one(insert(at + 2 + 5, '\x02')); }},
        {"a letter in the card number: the check byte left unread",
         [](std::size_t at) { return one(insert(at + 2 + 3, 'Z')); }},
        {"a count short of the number: its end left unread",
         [](std::size_t) { return one(Fault::cardholderCount(FaultPoint::Reply, "04")); }},
        {"cut after the count",
         [](std::size_t at) { return one(Fault::cutAndHangUp(FaultPoint::Reply, at + 1 + 2)); }},
        {"cut in the card number",
         [](std::size_t at) {
             return one(Fault::cutAndHangUp(FaultPoint::Reply, at + 1 + 2 + 11));
         }},
        {"cut before the check byte",
         [](std::size_t at) {
             return one(Fault::cutAndHangUp(FaultPoint::Reply, at + 1 + 2 + 16 + 1));
         }},
    };
}

// The simulated terminal's other faults of a reply.
std::vector<Cell> otherReplyFaults() {
    using ruvsim::Field;
    return {
        {"a wrong check byte",
         [](std::size_t) { return one(Fault::wrongCheck(FaultPoint::Reply)); }},
        {"another type", [](std::size_t) { return one(Fault::otherType(FaultPoint::Reply, 'J')); }},
        {"an abort", [](std::size_t) { return one(Fault::abort(FaultPoint::Reply, "17")); }},
        {"a short amount: the number slides into it",
         [](std::size_t) { return one(Fault::fieldText(FaultPoint::Reply, Field::Amount, "12")); }},
        {"a long terminal id",
         [](std::size_t) {
             return one(Fault::fieldText(FaultPoint::Reply, Field::TerminalId, "1234567890"));
         }},
        {"a count beyond the number",
         [](std::size_t) { return one(Fault::cardholderCount(FaultPoint::Reply, "20")); }},
        {"a count of letters",
         [](std::size_t) { return one(Fault::cardholderCount(FaultPoint::Reply, "ab")); }},
        {"a negative count",
         [](std::size_t) { return one(Fault::cardholderCount(FaultPoint::Reply, "-1")); }},
        {"a count of 01",
         [](std::size_t) { return one(Fault::cardholderCount(FaultPoint::Reply, "01")); }},
        {"a late reply", [](std::size_t) { return one(Fault::delay(FaultPoint::Reply, 20)); }},
    };
}

// The first run of more than `longestRun` of the number's digits that the
// text holds, or "".
std::string cardDigitsIn(const std::string& text) {
    for (std::size_t at = 0; at + longestRun < cardNumber.size(); ++at) {
        const std::string run = cardNumber.substr(at, longestRun + 1);
        if (text.find(run) != std::string::npos) {
            return run;
        }
    }
    return "";
}

// How many lines of the trace show a frame of the terminal's.
int terminalFrames(const std::string& trace) {
    std::istringstream lines(trace);
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("POS->ECR  ");
        if (at == std::string::npos) {
            continue;
        }
        const std::string shown = line.substr(at + std::string("POS->ECR  ").size());
        frames += shown.rfind("'", 0) == 0 || shown.rfind("0x", 0) == 0 ||
                  shown.rfind("unfinished frame", 0) == 0;
    }
    return frames;
}

// The bytes that the trace shows one to a line ("byte 34 ..."), in order:
// a number spelt out over such lines is as plain as one on a single line.
std::string singleBytes(const std::string& trace) {
    std::istringstream lines(trace);
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("  byte ");
        if (at == std::string::npos) {
            continue;
        }
        const std::string value = line.substr(at + std::string("  byte ").size(), 2);
        if (value.size() == 2 && std::isxdigit(static_cast<unsigned char>(value[0])) &&
            std::isxdigit(static_cast<unsigned char>(value[1]))) {
            bytes.push_back(static_cast<char>(std::stoi(value, nullptr, 16)));
        }
    }
    return bytes;
}

class TraceMask : public TraceDirectory {
  protected:
    void TearDown() override {
        unsetenv("RUVPOS_TRACE");
        TraceDirectory::TearDown();
    }

    // The library's trace of one dialogue of `op` with the faults in its
    // reply. The terminal hangs up after its reply, once the library has
    // read all it will, so that a read that waits for more ends.
    std::string traced(const Operation& op, std::vector<Fault> faults) {
        const std::string file = dir + "/" + std::to_string(++dialogues) + ".txt";
        EXPECT_EQ(setenv("RUVPOS_TRACE", file.c_str(), 1), 0);
        ruvsim::Pty pty;
        ruvsim::Options options;
        options.slaveFd = pty.slaveFd();
        ruvsim::Terminal terminal(pty, options);
        terminal.start();
        ruvsim::Plan plan;
        plan.reply.cardholder = cardNumber;
        plan.faults = std::move(faults);
        plan.faults.push_back(Fault::cutAndHangUp(FaultPoint::Reply, 1000));
        terminal.enqueue(std::move(plan));
        HostLibrary& lib = HostLibrary::instance();
        EXPECT_EQ(lib.init(0, pty.slavePath().c_str(), 1, 1, nullptr), 1);
        run(op);
        lib.deinit();
        terminal.stop();
        return contents(file);
    }

    // Every operation that returns a card number, with each cell's faults.
    void expectMasked(const std::vector<Cell>& cells) {
        for (const Operation& op : operations()) {
            if (op.reply == 'J') {
                continue;
            }
            for (const Cell& cell : cells) {
                const std::string trace = traced(op, cell.faults(cardholderAt(op.reply)));
                // The amount request and the reply were read, at least in part.
                EXPECT_GE(terminalFrames(trace), 2) << op.name << ", " << cell.name << ":\n"
                                                    << trace;
                EXPECT_EQ(cardDigitsIn(trace), "") << op.name << ", " << cell.name << ":\n"
                                                   << trace;
                EXPECT_EQ(cardDigitsIn(singleBytes(trace)), "")
                    << op.name << ", " << cell.name << ":\n"
                    << trace;
            }
        }
    }

    std::string dir;
    int dialogues = 0;
};

TEST_F(TraceMask, NoCardNumberWhateverTheFraming) {
    expectMasked(framingFaults());
}

TEST_F(TraceMask, NoCardNumberWhateverTheReplysFault) {
    expectMasked(otherReplyFaults());
}

// Each operation's reply is read as the reply its request is owed, its
// stray first byte taken as STX, as the library reads it.
TEST_F(TraceMask, ReadsEachReplyAsTheOneItsRequestIsOwed) {
    for (const Operation& op : operations()) {
        std::string name = replyClass(op.reply);
        name = name.substr(std::string("class ").size());
        name = name.substr(0, name.find(' '));
        const std::string trace = traced(op, one(Fault::startByte(FaultPoint::Reply, '\x7F')));
        EXPECT_NE(trace.find(std::string("POS->ECR  '") + op.reply + "' " + name + ", "),
                  std::string::npos)
            << op.name << ":\n"
            << trace;
        EXPECT_NE(trace.find(", first byte 7F taken as STX, "), std::string::npos)
            << op.name << ":\n"
            << trace;
    }
}

} // namespace
