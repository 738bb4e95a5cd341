/*
 * Checks the terminal's regular dialogue byte for byte, and what it records when the library
 * departs from it. A payment runs as approval request, amount request, amount message and reply,
 * with ACKs between them. The tests send the library's part through a Client, read the terminal's
 * part back, and call sync() to close the dialogue and get its record. That record holds both
 * directions' bytes, the frame types, the library's ACKs, the faults and the problems. The
 * terminal lives on from one dialogue to the next, so several tests also check that nothing
 * carries over.
 */
#include "dialogue_fixture.hpp"

#include <gtest/gtest.h>

namespace ruvsim::test {
namespace {

TEST_F(DialogueTest, PlaysAPaymentByteForByte) {
    // The check byte 4C is written out here and not computed by encodeFrame, so an error in the
    // encoder can't cancel itself out.
    const std::string reply5 = '\x02' + reply5Payload + "\x03\x4C";
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), "06 02 33 30 31 03 31");
    library.send(ackByte);
    library.send(amount4);
    EXPECT_EQ(hex(library.receive(1 + reply5.size())), hex(ackByte + reply5));
    library.send(ackByte);

    const Dialogue dialogue = terminal.sync();
    EXPECT_EQ(joined(dialogue.problems), "");
    EXPECT_TRUE(dialogue.complete);
    EXPECT_EQ(hex(dialogue.received), hex(approval + ackByte + amount4 + ackByte));
    EXPECT_EQ(hex(dialogue.sent), hex(ackByte + amountRequest + ackByte + reply5));
    // Frames of both sides in the order they passed: the library's '1' and '4', the terminal's '3'
    // and '5'.
    EXPECT_EQ(types(dialogue), "1345");
    // These are the library's answers to the '3' and the '5' frame; the terminal's own ACKs are
    // not counted here.
    EXPECT_EQ(hex(dialogue.acks), "06 06");
    EXPECT_TRUE(dialogue.faults.empty());
    EXPECT_EQ(terminal.dialogues().size(), 1u);
}

TEST_F(DialogueTest, AnswersEveryAmountMessageWithItsReply) {
    const std::string a = "000000001500", c = "000000000500", p = "000000000200", s = "000007";
    const std::string h = replyFields, card = cardholderField;
    // A reply's type is the character after the request's, as 4 gives 5 and A gives B. The next
    // three characters, the register number 01 and the operation code, come back unchanged. The
    // amounts a, c and p are repeated in their order, while s, the currency 978 and the operator
    // number are dropped. The closing reply has neither amounts nor card-holder field.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"4012" + a + "978" + "0001", "5012" + h + a + card},
        {"6013" + a + "978" + c + "0001", "7013" + h + a + c + card},
        {"8017" + a + p + s + "978" + "0001", "9017" + h + a + p + card},
        {"A018" + a + c + p + s + "978" + "0001", "B018" + h + a + c + p + card},
        {"C019" + p + s + "0001", "D019" + h + p + card},
        {"E01A" + p + s + "978" + "0001", "F01A" + h + p + card},
        {"G01B" + a + s + "978" + "0001", "H01B" + h + a + card},
        {"I01C0001", "J01C" + h},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request);
        const bool closing = k.request[0] == 'I';
        // The library acknowledges every reply but the closing one.
        library.send(approval + ackByte + encodeFrame(k.request) + (closing ? "" : ackByte));
        const std::string answered = ackByte + amountRequest + ackByte + encodeFrame(k.reply);
        EXPECT_EQ(hex(library.receive(answered.size())), hex(answered));
        const Dialogue dialogue = terminal.sync();
        EXPECT_EQ(hex(dialogue.sent), hex(answered));
        EXPECT_EQ(joined(dialogue.problems), "");
        EXPECT_TRUE(dialogue.complete);
        // The closing dialogue has only the ACK for the '3' frame.
        EXPECT_EQ(dialogue.acks.size(), closing ? 1u : 2u);
    }
}

TEST_F(DialogueTest, APlanChangesOneDialogueOnly) {
    Plan plan = fixtureOptions().defaults;
    // The planned number and amount replace the request's 01 and 1500 in what the terminal sends:
    // the amount request becomes 307, and the reply starts with 5071, whose final 1 is still the
    // request's operation code.
    plan.reply.ecrNumber = "07";
    plan.reply.amount = "000000000999";
    terminal.enqueue(plan);
    const std::string planned =
        ackByte + encodeFrame("307") + ackByte +
        encodeFrame("5071" + replyFields + "000000000999" + cardholderField);
    const std::string usual = ackByte + amountRequest + ackByte + encodeFrame(reply5Payload);
    library.send(approval + ackByte + amount4 + ackByte);
    EXPECT_EQ(hex(library.receive(planned.size())), hex(planned));
    EXPECT_EQ(hex(terminal.sync().sent), hex(planned));
    // The same bytes again must bring the usual answers, because an enqueued plan serves one
    // dialogue and is then used up.
    library.send(approval + ackByte + amount4 + ackByte);
    EXPECT_EQ(hex(library.receive(usual.size())), hex(usual));
    EXPECT_EQ(hex(terminal.sync().sent), hex(usual));
}

TEST_F(DialogueTest, RecordsWhatTheLibraryDoesWrong) {
    // Each case but the one it is about acknowledges what the terminal sends.
    const std::string start = approval + ackByte;
    auto amount = [&](const std::string& payload) {
        return start + encodeFrame(payload) + ackByte;
    };
    // Each case breaks one rule. Leaving a digit off the operator number gives 4 + 12 + 3 + 3 = 22
    // bytes where 23 are expected, and a currency in the 'C' message, which has none, makes 29 of
    // 26. A missing last ACK or an unfinished frame has no later byte to reveal it, so it shows
    // when sync() closes the dialogue.
    const struct {
        std::string sent;
        std::string problem;
    } cases[] = {
        {bytes("02 31 30 31 03 34") + ackByte, "the '1' frame: check byte 0x34, expected 0x33"},
        {encodeFrame("102") + ackByte, "the '1' frame: EcrNumber \"02\", expected \"01\""},
        {amount("4011000000001500978001"), "the '4' frame: payload of 22 bytes, expected 23"},
        {amount("40110000000015009780002"),
         "the '4' frame: OperatorNumber \"0002\", expected \"0001\""},
        {amount("40110000000015009790001"),
         "the '4' frame: CurrencyCode \"979\", expected \"978\""},
        {amount("40130000000015009780001"),
         "the '4' frame: operation code '3', expected one of 1245"},
        {amount("C019000000000200000007978"
                "0001"),
         "the 'C' frame: payload of 29 bytes, expected 26"},
        {approval, "no ACK for the '3' frame"},
        {approval + bytes("15"), "expected ACK for the '3' frame, got 0x15"},
        {approval + amount4 + ackByte, "no ACK for the '3' frame"},
        {start + amount4, "no ACK for the '5' frame"},
        {start + "A", "unexpected byte 0x41 outside a frame"},
        {encodeFrame("301"), "expected a request for approval '1', got the '3' frame"},
        {start + bytes("02 34 30"), "an unfinished frame of 3 bytes"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(hex(k.sent));
        library.send(k.sent);
        // joined ends each problem with a line break, so this also proves that no second problem
        // was recorded.
        EXPECT_EQ(joined(terminal.sync().problems), k.problem + "\n");
    }
    // A wrong library is recorded and doesn't stop the terminal, which is why one terminal can
    // serve all the cases.
    EXPECT_TRUE(terminal.running());
}

TEST_F(DialogueTest, SyncClosesAnUnfinishedDialogueAndStartsAfresh) {
    library.send(approval);
    library.receive(7);
    library.send(ackByte);
    // The library has acknowledged all it received, so the dialogue is incomplete but without a
    // problem.
    const Dialogue half = terminal.sync();
    EXPECT_EQ(types(half), "13");
    EXPECT_FALSE(half.complete);
    EXPECT_EQ(joined(half.problems), "");
    EXPECT_EQ(hex(half.received), hex(approval + ackByte));

    library.send(approval + ackByte + amount4 + ackByte);
    const Dialogue whole = terminal.sync();
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(joined(whole.problems), "");
    EXPECT_EQ(terminal.dialogues().size(), 2u);
}

TEST_F(DialogueTest, BytesTheLibraryLeftUnreadDoNotReachTheNextDialogue) {
    Plan plan = fixtureOptions().defaults;
    plan.faults = {Fault::otherType(FaultPoint::AmountRequest, 'B')};
    terminal.enqueue(plan);
    // The library reads any unexpected frame as an 8-byte abort message and
    // acknowledges it; the rest of the 'B' frame stays on the line.
    library.send(approval);
    // The literal is split because B is a hex digit: "\x02B" would be read as the single character
    // 0x2B.
    EXPECT_EQ(library.receive(9).substr(0, 3), ackByte + "\x02"
                                                         "B");
    library.send(ackByte);
    // Ends the dialogue while part of the 'B' frame is still unread, before the next request goes
    // out.
    terminal.sync();
    library.send(approval);
    // Had the leftover bytes survived, they would come first here, in place of the ACK.
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
    terminal.sync();
    const auto dialogues = terminal.dialogues();
    ASSERT_EQ(dialogues.size(), 2u);
    ASSERT_EQ(dialogues[0].faults.size(), 1u);
    EXPECT_EQ(dialogues[0].faults[0].describe(), "request:type:B");
    EXPECT_EQ(joined(dialogues[0].problems), "");
}

// Only the content is compared, not the speed, so the test doesn't depend on how fast the machine
// is.
TEST(LineRate, PacedBytesAreTheSameBytes) {
    Pty pty;
    Options options;
    options.lineRate = true;
    Terminal terminal(pty, options);
    Client library(pty.slavePath());
    terminal.start();
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
}

} // namespace
} // namespace ruvsim::test
