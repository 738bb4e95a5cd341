/*
 * Pins down the text form of faults and the checks on plans. A text that parseFault takes must
 * come back from describe() character for character, and one that it refuses gives a result that
 * tests false. The last test uses no texts: it builds plans in code and expects enqueue() itself
 * to throw.
 */
#include "dialogue_fixture.hpp"
#include "ruvsim/fault.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ruvsim::test {
namespace {

TEST(FaultText, ReadsBackWhatItDescribes) {
    const char* texts[] = {
        "approval:bytes:15",
        "answer:bytes:0233",
        "approval:silence",
        "request:abort:17",
        "reply:abort:0D:05",
        "request:type:5",
        "reply:check",
        "reply:field:TerminalId:1234567",
        "reply:field:CardholderId:05:a",
        "reply:count:-1",
        "request:insert:2:03",
        "reply:cut:10",
        "approval:delay:1000",
        "reply:delay:0",
        "request:start:7F",
    };
    for (const char* text : texts) {
        const auto fault = parseFault(text);
        ASSERT_TRUE(fault) << text;
        EXPECT_EQ(fault->describe(), text);
    }
    const auto nak = parseFault("answer:nak");
    ASSERT_TRUE(nak);
    EXPECT_EQ(nak->point, FaultPoint::AmountAnswer);
    EXPECT_EQ(nak->text, "\x15");
    // Only the colon after the field name separates; the one inside the value stays, which leaves
    // 05:a as the text.
    const auto field = parseFault("reply:field:CardholderId:05:a");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->field, Field::Cardholder);
    EXPECT_EQ(field->text, "05:a");
}

TEST(FaultText, RefusesWhatIsNoFaultOrDoesNotFitItsPoint) {
    // A fault is tied to its point: request:abort:17 parses above, answer:abort:17 does not. Half
    // a byte, as in approval:bytes:1, is refused too.
    const char* texts[] = {
        "reply:nak",         "request:bytes:15",
        "approval:check",    "answer:abort:17",
        "reply:type:Z",      "reply:cut:x",
        "reply:insert:3:0",  "reply:field:Nope:1",
        "nowhere:silence",   "reply",
        "reply:silence:x",   "approval:bytes:1",
        "approval:bytes:GG", "reply:cut:",
        "reply:insert:x:03", "approval:delay:",
        "approval:delay:x",  "approval:start:00",
        "reply:start:0000",
    };
    for (const char* text : texts)
        EXPECT_FALSE(parseFault(text)) << text;
}

TEST_F(DialogueTest, PlansAreCheckedWhenQueued) {
    Plan misplaced;
    misplaced.faults = {Fault::nak(FaultPoint::Reply)};
    EXPECT_THROW(terminal.enqueue(misplaced), std::invalid_argument);
    Plan shortId;
    shortId.reply.terminalId = "1234567";
    EXPECT_THROW(terminal.enqueue(shortId), std::invalid_argument);
    // The count before the cardholder text has two digits, as in 041234, so it can state 99
    // characters at most.
    Plan longCardholder;
    longCardholder.reply.cardholder = std::string(100, '9');
    EXPECT_THROW(terminal.enqueue(longCardholder), std::invalid_argument);
}

} // namespace
} // namespace ruvsim::test
