/*
 * Checks that a scenario text becomes the right list of plans and that a terminal plays them in
 * order. readScenario starts each block from a base plan and applies the block's lines to it;
 * planSource turns the result into a function that hands out one plan per call. The tests compare
 * plans through summary, which flattens a plan into one line. The last test closes the chain by
 * giving such a function to a Terminal as nextPlan and reading its answers on the line.
 */
#include "dialogue_fixture.hpp"
#include "ruvsim/scenario.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace ruvsim::test {
namespace {

// What a block leaves unset keeps its value from base, so most expectations differ from the
// fixture's defaults in a few fields only.
Scenario read(const std::string& text, const Plan& base = fixtureOptions().defaults) {
    std::istringstream in(text);
    return readScenario(in, base);
}

// A plan in a line: the fields a scenario changes, then the faults.
std::string summary(const Plan& plan) {
    // The brackets make an empty cardholder visible, and a dash stands for an optional field that
    // is not set.
    const Reply& r = plan.reply;
    std::string text = r.terminalId + " " + r.bookkeepingPeriod + " " + r.authorizationCode + " " +
                       r.retrievalReferenceNumber + " [" + r.cardholder + "] " +
                       r.ecrNumber.value_or("-") + " " + r.amount.value_or("-") + " " +
                       r.cashback.value_or("-") + " " + r.loyaltyPremium.value_or("-");
    for (const auto& fault : plan.faults)
        text += " " + fault.describe();
    return text;
}

// The fixture's default plan as summary prints it. It has to change together with the fixture.
const std::string base = "12345678 000042 A1B2C3 123456789012345 [1234] - - - -";

TEST(Scenario, ReadsOneBlockForEachDialogue) {
    // An empty text still gives one plan, the base. In the last case the block with repeat 2
    // yields two equal plans, and the block after the final next holds only cycle, so it adds a
    // plain base plan: 1 + 2 + 1 = 4. Quotes keep the blanks inside a value, including the one at
    // its end.
    const struct {
        std::string text;
        std::vector<std::string> plans;
        bool cycle;
    } cases[] = {
        {"", {base}, false},
        {"# only a comment\n\n", {base}, false},
        {"reply terminal-id=T0000001 cardholder=4111111111111111\nfault reply:abort:17\n",
         {"T0000001 000042 A1B2C3 123456789012345 [4111111111111111] - - - - reply:abort:17"},
         false},
        {"reply period=000007 auth-code=XYZ123 rrn=999999999999999 ecr=05\n"
         "reply amount=000000000999 cashback=000000000001 loyalty-premium=000000000002\n",
         {"12345678 000007 XYZ123 999999999999999 [1234] 05 000000000999 000000000001 "
          "000000000002"},
         false},
        {"reply terminal-id=\"T 00 01 \" cardholder=\n",
         {"T 00 01  000042 A1B2C3 123456789012345 [] - - - -"},
         false},
        {"fault approval:nak\nnext\nrepeat 2\nfault answer:silence\nnext\ncycle\n",
         {base + " approval:bytes:15", base + " answer:silence", base + " answer:silence", base},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Scenario scenario = read(c.text);
        std::vector<std::string> plans;
        for (const auto& plan : scenario.plans)
            plans.push_back(summary(plan));
        EXPECT_EQ(plans, c.plans);
        EXPECT_EQ(scenario.cycle, c.cycle);
    }
}

TEST(Scenario, NamesTheLineThatDoesNotRead) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"\nreply colour=red\n", "line 2: not a reply field: colour=red"},
        {"reply\n", "line 1: reply needs NAME=VALUE"},
        {"reply terminal-id=\"T0000001\n", "line 1: a double quote is not closed"},
        {"fault reply:nak\n", "line 1: not a fault: reply:nak"},
        {"fault\n", "line 1: not reply, fault, repeat, next or cycle: fault"},
        {"repeat 0\n", "line 1: repeat needs a count from 1 to 10000"},
        {"repeat 2\nrepeat 3\n", "line 2: the block has its repeat already"},
        {"next 2\n", "line 1: not reply, fault, repeat, next or cycle: next 2"},
        {"wait 5\n", "line 1: not reply, fault, repeat, next or cycle: wait 5"},
        {"next\n\nreply terminal-id=T1\n",
         "the block from line 2: TerminalId \"T1\" needs 8 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read(c.text);
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(Scenario, PlansComeInTurnThenCycleOrEnd) {
    for (const bool cycle : {false, true}) {
        SCOPED_TRACE(cycle);
        // The returned function remembers its place between calls, so the five calls below must go
        // to this one object.
        auto next =
            planSource(read("reply terminal-id=AAAAAAAA\nnext\nreply terminal-id=BBBBBBBB\n" +
                            std::string(cycle ? "cycle\n" : "")));
        std::string ids;
        for (int i = 0; i < 5; ++i) {
            const auto plan = next();
            // An empty result means the scenario is over, and it stays empty on further calls: two
            // plans and five calls give AB---.
            ids += plan ? plan->reply.terminalId.substr(0, 1) : "-";
        }
        EXPECT_EQ(ids, cycle ? "ABABA" : "AB---");
    }
}

TEST(Scenario, TheCommittedExamplesRead) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RUVSIM_SCENARIOS)) {
        if (entry.path().extension() != ".txt")
            continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        std::ifstream in(entry.path());
        // An empty text would read as one plan, so asking for more than one also catches a file
        // that gave no content.
        EXPECT_GT(readScenario(in, Plan{}).plans.size(), 1u);
    }
    // Without this a directory holding no .txt file would pass with nothing checked.
    EXPECT_GE(files, 3);
}

// The terminal plays the scenario's blocks in turn, then its defaults.
TEST(Scenario, DrivesTheDialoguesOfATerminal) {
    Pty pty;
    Options options = fixtureOptions();
    // The first block aborts at the amount request and the second changes the terminal ID. The
    // third dialogue finds no plan left and falls back to the options' defaults.
    options.nextPlan =
        planSource(read("fault request:abort:17\nnext\nreply terminal-id=T0000001\n"));
    Terminal terminal(pty, options);
    Client library(pty.slavePath());
    terminal.start();

    library.send(approval);
    // Nine bytes are the ACK and the eight of the abort frame: STX, five characters, ETX and the
    // check byte.
    EXPECT_EQ(hex(library.receive(9)), hex(ackByte + encodeFrame("20117")));
    library.send(ackByte);
    EXPECT_EQ(terminal.sync().faults.size(), 1u);

    for (const std::string terminalId : {"T0000001", "12345678"}) {
        library.send(approval + ackByte + amount4 + ackByte);
        // The terminal ID is the first eight characters of replyFields, so substr(8) keeps the
        // rest behind the new one.
        const std::string reply = encodeFrame("5011" + terminalId + replyFields.substr(8) +
                                              "000000001500" + cardholderField);
        const std::string answered = ackByte + amountRequest + ackByte + reply;
        EXPECT_EQ(hex(library.receive(answered.size())), hex(answered));
        EXPECT_TRUE(terminal.sync().complete);
    }
}

} // namespace
} // namespace ruvsim::test
