/*
 * Checks that the terminal misbehaves exactly where and how a plan tells it to. Each test enqueues
 * a plan with one fault, plays the library's side through the fixture's Client, and compares the
 * bytes received with the damaged answer written out by hand. The Dialogue from sync() or
 * dialogues() then shows what the terminal noted about it. An injected fault is listed under
 * faults and is not counted among the library's problems. The plan has to be enqueued before the
 * approval request that opens its dialogue.
 */
#include "dialogue_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace ruvsim::test {
namespace {

using P = FaultPoint;

TEST_F(DialogueTest, InjectsEachFaultAtItsPoint) {
    // What the library sends up to the fault, and what the terminal sends.
    const std::string toRequest = approval + ackByte; // the library acknowledges what comes
    // The dialogue up to the point where the terminal would send its reply.
    const std::string toReply = approval + ackByte + amount4;
    const std::string beforeReply = ackByte + amountRequest + ackByte;
    const std::string fields = "5011" + replyFields;
    const std::string a = "000000001500";
    // The stray STX goes in at payload index 10, and the frame is encoded afterwards, so the check
    // byte covers it.
    std::string inserted = reply5Payload;
    inserted.insert(10, 1, '\x02');
    // Faults in the payload keep a matching check byte: with ETX inserted, 33 30 03 31 and the
    // closing 03 XOR to 32. Only wrongCheck breaks it, turning 31 into 30, and a changed start
    // byte leaves it alone because the XOR begins after that byte. otherType '7' also takes on
    // that type's layout, hence the extra twelve zeros. Some cases end with the library's ACK and
    // others stop without it; neither may be recorded as a problem.
    const struct {
        Fault fault;
        std::string sent;
        std::string answered;
    } cases[] = {
        {Fault::nak(P::ApprovalAnswer), approval, bytes("15")},
        {Fault::answer(P::ApprovalAnswer, bytes("02 33")), approval, bytes("02 33")},
        {Fault::silence(P::ApprovalAnswer), approval, ""},
        {Fault::silence(P::AmountRequest), approval, ackByte},
        {Fault::abort(P::AmountRequest, "17"), toRequest,
         ackByte + bytes("02 32 30 31 31 37 03 36")},
        {Fault::wrongCheck(P::AmountRequest), approval, ackByte + bytes("02 33 30 31 03 30")},
        {Fault::fieldText(P::AmountRequest, Field::EcrNumber, "1"), approval,
         ackByte + bytes("02 33 31 03 01")},
        {Fault::insertByte(P::AmountRequest, 2, etx), approval,
         ackByte + bytes("02 33 30 03 31 03 32")},
        {Fault::nak(P::AmountAnswer), toReply, ackByte + amountRequest + bytes("15")},
        {Fault::silence(P::Reply), toReply, beforeReply},
        {Fault::abort(P::Reply, "0D", "05"), toReply + ackByte, beforeReply + encodeFrame("2050D")},
        {Fault::otherType(P::Reply, '7'), toReply + ackByte,
         beforeReply + encodeFrame("7011" + replyFields + a + "000000000000" + cardholderField)},
        {Fault::fieldText(P::Reply, Field::TerminalId, "1234567"), toReply,
         beforeReply + encodeFrame("5011"
                                   "1234567" +
                                   reply5Payload.substr(12))},
        {Fault::fieldText(P::Reply, Field::Amount, "0000000015000"), toReply,
         beforeReply + encodeFrame(fields + "0000000015000" + cardholderField)},
        {Fault::cardholderCount(P::Reply, "06"), toReply,
         beforeReply + encodeFrame(fields + a + "061234")},
        {Fault::cardholderCount(P::Reply, "-1"), toReply,
         beforeReply + encodeFrame(fields + a + "-11234")},
        {Fault::insertByte(P::Reply, 10, stx), toReply, beforeReply + encodeFrame(inserted)},
        {Fault::startByte(P::AmountRequest, '\x7F'), toRequest,
         ackByte + bytes("7F 33 30 31 03 31")},
        {Fault::startByte(P::Reply, '\x00'), toReply + ackByte,
         beforeReply + std::string(1, '\0') + encodeFrame(reply5Payload).substr(1)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault.describe());
        terminal.enqueue(withFault(k.fault));
        library.send(k.sent);
        EXPECT_EQ(hex(library.receive(k.answered.size())), hex(k.answered));
        // Closes the dialogue even where the fault left it unfinished, so the next case starts
        // with a fresh one.
        const Dialogue dialogue = terminal.sync();
        // Nothing more than that was sent.
        EXPECT_EQ(hex(dialogue.sent), hex(k.answered));
        // Stops the test before faults[0] is read from an empty list.
        ASSERT_EQ(dialogue.faults.size(), 1u);
        EXPECT_EQ(dialogue.faults[0].describe(), k.fault.describe());
        EXPECT_EQ(joined(dialogue.problems), "");
    }
}

TEST_F(DialogueTest, CutsAFrameShortAndHangsUp) {
    terminal.enqueue(withFault(Fault::cutAndHangUp(P::Reply, 10)));
    library.send(approval + ackByte + amount4);
    // ACK, the six bytes of the amount request and the second ACK make eight; the cut reply is
    // read separately below.
    EXPECT_EQ(hex(library.receive(8)), hex(ackByte + amountRequest + ackByte));
    EXPECT_EQ(hex(library.receive(10)), hex(encodeFrame(reply5Payload).substr(0, 10)));
    EXPECT_TRUE(library.hungUp());
    EXPECT_TRUE(terminal.waitForFault(P::Reply));
    // The hang-up ends the terminal's run, yet its last dialogue can still be fetched with sync().
    EXPECT_FALSE(terminal.running());
    const Dialogue dialogue = terminal.sync();
    ASSERT_EQ(dialogue.faults.size(), 1u);
    EXPECT_EQ(dialogue.faults[0].describe(), "reply:cut:10");
    EXPECT_FALSE(dialogue.complete);
}

TEST_F(DialogueTest, DelayedAnswerComesLateButRight) {
    terminal.enqueue(withFault(Fault::delay(P::ApprovalAnswer, 300)));
    // Taken before the request goes out, so the delay lies wholly inside the measured span. There
    // is no upper bound, as a busy machine may add to it.
    const auto start = std::chrono::steady_clock::now();
    library.send(approval);
    EXPECT_EQ(hex(library.receive(1 + amountRequest.size())), hex(ackByte + amountRequest));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    library.send(ackByte + amount4);
    EXPECT_EQ(hex(library.receive(1 + encodeFrame(reply5Payload).size())),
              hex(ackByte + encodeFrame(reply5Payload)));
    library.send(ackByte);
    const Dialogue dialogue = terminal.sync();
    ASSERT_EQ(dialogue.faults.size(), 1u);
    EXPECT_EQ(dialogue.faults[0].describe(), "approval:delay:300");
    // A late answer is still a right one, so the dialogue counts as complete.
    EXPECT_TRUE(dialogue.complete);
    EXPECT_EQ(joined(dialogue.problems), "");
}

TEST_F(DialogueTest, SilenceHoldsTheLibraryUntilTheLineHangsUp) {
    terminal.enqueue(withFault(Fault::silence(P::Reply)));
    bool hungUp = false;
    // The library's call blocks in its read of the reply, as a real one
    // would; only the hang-up ends it.
    std::thread call([&] {
        library.send(approval);
        library.receive(7);
        library.send(ackByte + amount4);
        // The terminal's ACK, unless the hang-up dropped it, then the end.
        for (int read = 0; read < 2 && !hungUp; ++read)
            hungUp = library.hungUp();
    });
    // The terminal must have reached its silent point first. An earlier stop() could end the
    // dialogue before the '4' frame was read, and the types below would differ.
    EXPECT_TRUE(terminal.waitForFault(P::Reply));
    terminal.stop();
    // hungUp is a plain bool written by the other thread, so it may be read only after the join.
    call.join();
    EXPECT_TRUE(hungUp);
    const auto dialogues = terminal.dialogues();
    ASSERT_EQ(dialogues.size(), 1u);
    // The library's '1' and '4' and the terminal's '3' are there; the withheld '5' is not.
    EXPECT_EQ(types(dialogues[0]), "134");
}

} // namespace
} // namespace ruvsim::test
