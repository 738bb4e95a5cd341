// Whole dialogues of every operation against the simulated terminal, byte
// for byte, and what reaches the cash register.
#include "TerminalFixture.h"

namespace {

using Dialogues = TerminalFixture;
using ruvsim::Fault;
using ruvsim::FaultPoint;

// The operations run one after another on the same fixture, so something left behind by one
// dialogue can show up as a failure of the next. The bytes are compared as hex, which keeps
// control characters readable in a failure message.
TEST_F(Dialogues, EveryOperationRunsItsWholeDialogue) {
    for (const Operation& op : operations()) {
        const Outcome outcome = exchange(op);
        expectSuccess(outcome.call, op, op.replyTexts);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(op))) << op.name;
        EXPECT_TRUE(outcome.dialogue.complete) << op.name;
        EXPECT_EQ(outcome.dialogue.problems, std::vector<std::string>{}) << op.name;
    }
}

// Each field gets a value of its own, so two texts handed over in the wrong order fail the
// comparison. The amounts also differ from the 1500, 500, 25 and 7 that functionEight is called
// with, so echoing the request would not pass for the reply.
TEST_F(Dialogues, ReplyFieldsReachTheHostAsTheTerminalSentThem) {
    const Operation& eight = operation("functionEight");
    ruvsim::Plan plan;
    plan.reply.terminalId = "T0000042";
    plan.reply.bookkeepingPeriod = "000314";
    plan.reply.authorizationCode = "XYZ789";
    plan.reply.retrievalReferenceNumber = "123456789012345";
    plan.reply.amount = "000000001499";
    plan.reply.cashback = "000000000000";
    plan.reply.loyaltyPremium = "000000000099";
    // Set without a count: these four characters reach the host behind "04", as "041234".
    plan.reply.cardholder = "1234";
    const Outcome outcome = exchange(eight, plan);
    // The terminal's numbers are its own, and the card-holder text keeps its
    // count.
    expectSuccess(outcome.call, eight,
                  {"T0000042", "000314", "XYZ789", "123456789012345", "000000001499",
                   "000000000000", "000000000099", "041234"});
}

TEST_F(Dialogues, CardholderCountsFromEmptyToLong) {
    const Operation& one = operation("functionOne");
    // 99 is the longest text whose length still fits the two count digits.
    for (const std::string& cardholder :
         std::vector<std::string>{"", "1", "4111111111111111", std::string(99, '9')}) {
        ruvsim::Plan plan;
        plan.reply.cardholder = cardholder;
        const Outcome outcome = exchange(one, plan);
        // Two digits and the terminator. A length of 100 would be cut to "10" here, so longer
        // texts need another expectation.
        char count[3];
        std::snprintf(count, sizeof count, "%02zu", cardholder.size());
        std::vector<std::string> texts = one.replyTexts;
        // The card-holder text is the last one functionOne passes, count first: "" gives "00", "1"
        // gives "011", and the 99 nines give 101 characters.
        texts.back() = count + cardholder;
        expectSuccess(outcome.call, one, texts);
        // 0x06 is ACK: the library's last byte acknowledges the reply, whatever its length.
        EXPECT_EQ(outcome.dialogue.received.back(), '\x06');
    }
}

TEST_F(Dialogues, CountClaimingFewerCharactersCutsTheCardholderField) {
    // The count decides how much is read; what follows stays unread, as
    // characters after the last field of any frame do.
    const Operation& one = operation("functionOne");
    const Operation& eight = operation("functionEight");
    // The operation is held by reference, so it must outlive the loop; the texts are copies.
    struct Case {
        const Operation& op;
        std::string count;
        std::string cardholder;
    };
    // A count is read as its leading decimal digits: "1:" is 1 and "9/" is
    // 9, not 20 and 8 read as if ':' and '/' were digits.
    for (const Case& c :
         {Case{one, "10", "10**********"}, Case{eight, "05", "05*****"}, Case{one, "AB", "AB"},
          Case{one, "1:", "1:*"}, Case{eight, "9/", "9/*********"}}) {
        ruvsim::Plan plan;
        plan.faults = {Fault::cardholderCount(FaultPoint::Reply, c.count)};
        const Outcome outcome = exchange(c.op, plan);
        std::vector<std::string> texts = c.op.replyTexts;
        // The two count characters are passed on as they came, followed by as many characters as
        // they claim. "05" leaves five; "AB" has no leading digit, counts as 0 and leaves only
        // itself.
        texts.back() = c.cardholder;
        expectSuccess(outcome.call, c.op, texts);
        // The unread rest must not disturb the end of the dialogue: the bytes sent are the same as
        // with a correct count.
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(c.op)));
    }
}

TEST_F(Dialogues, NumbersAreFormattedIntoTheirWidths) {
    struct Case {
        const char* op;
        // The operations take different numbers of arguments, so each case wraps its own call
        // behind one signature.
        std::function<int(HostLibrary&, Recorder&)> call;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"functionOne",
         [](HostLibrary& l, Recorder& r) {
             // Zeros fill the twelve places to the left of the sign, so -5 travels as ten zeros
             // and "-5", not as a sign followed by zeros.
             return l.one(r.context(), -5, Recorder::onResult(), Recorder::onError());
         },
         "4011"
         "0000000000-5"
         "978"
         "0001"},
        {"functionThree",
         [](HostLibrary& l, Recorder& r) {
             // The largest 32-bit int has ten digits and gets two leading zeros.
             return l.three(r.context(), 2147483647, 0, Recorder::onResult(), Recorder::onError());
         },
         "6013"
         "002147483647"
         "978"
         "000000000000"
         "0001"},
        {"functionB",
         [](HostLibrary& l, Recorder& r) {
             // The second number has a field of six places, which 999999 fills exactly.
             return l.b(r.context(), 1, 999999, Recorder::onResult(), Recorder::onError());
         },
         "G01B"
         "000000000001"
         "999999"
         "978"
         "0001"},
        {"functionNine",
         [](HostLibrary& l, Recorder& r) {
             // The sign takes one of the six places, so -12345 fills the field without padding.
             return l.nine(r.context(), 0, -12345, Recorder::onResult(), Recorder::onError());
         },
         "C019"
         "000000000000"
         "-12345"
         "0001"},
    };
    for (const Case& c : cases) {
        const Operation& op = operation(c.op);
        Call call;
        {
            // The count must match the operation, since the recorder reads that many variable
            // arguments. The block ends the recorder as soon as the call has returned.
            Recorder recorder(call, op.textCount);
            call.result = c.call(lib, recorder);
        }
        const ruvsim::Dialogue dialogue = terminal.sync();
        EXPECT_EQ(call.result, 1) << c.op;
        // Built from the payload rather than with wholeDialogue, because these numbers are not the
        // operation's usual ones.
        EXPECT_EQ(hex(dialogue.received), hex(frame("101") + ack + frame(c.payload) + ack)) << c.op;
    }
}

TEST_F(Dialogues, EcrAndOperatorNumbersTravelAsInitialised) {
    terminal.stop();
    // Declared before the terminal that uses it, so it is destroyed after it.
    ruvsim::Pty line;
    ruvsim::Options options;
    options.ecrNumber = "42";
    options.operatorNumber = "0815";
    ruvsim::Terminal other(line, options);
    other.start();
    ASSERT_EQ(lib.init(0, line.slavePath().c_str(), 42, 815, nullptr), 1);
    const Operation& c = operation("functionC");
    Call call = run(c);
    const ruvsim::Dialogue dialogue = other.sync();
    EXPECT_EQ(call.result, 1);
    // The register number 42 appears in both frames, after their first character; 815 is padded to
    // four digits and ends the second.
    EXPECT_EQ(hex(dialogue.received), hex(frame("142") + ack + frame("I42C0815")));
    EXPECT_EQ(dialogue.problems, std::vector<std::string>{});
    other.stop();
}

TEST_F(Dialogues, EachOperationReportsItsOwnReply) {
    const Operation& one = operation("functionOne");
    const Operation& eight = operation("functionEight");
    const Operation& close = operation("functionC");
    ruvsim::Plan first;
    first.reply.terminalId = "FIRST--5";
    // Only run to leave a '5' reply behind; its outcome is not checked.
    exchange(one, first);
    // functionEight reads reply 'B', not the '5' of the dialogue before.
    ruvsim::Plan second;
    second.reply.terminalId = "SECOND-B";
    const Outcome b = exchange(eight, second);
    // Stops the test here if texts are missing, since the next line indexes them.
    ASSERT_EQ(b.call.texts.size(), 8u);
    EXPECT_EQ(b.call.texts[0], "SECOND-B");
    // Two closings in a row report their own replies.
    for (const char* id : {"CLOSE--1", "CLOSE--2"}) {
        // Both closings get the same kind of reply, so only the terminal id can show that the
        // second is not the first one repeated.
        ruvsim::Plan plan;
        plan.reply.terminalId = id;
        const Outcome closing = exchange(close, plan);
        ASSERT_EQ(closing.call.texts.size(), 4u);
        EXPECT_EQ(closing.call.texts[0], id);
    }
}

TEST_F(Dialogues, WrongCheckByteInTheReplyIsAcceptedAndAcknowledged) {
    for (const char* name : {"functionOne", "functionC"}) {
        const Operation& op = operation(name);
        ruvsim::Plan plan;
        // Both frames that the terminal sends carry a wrong check byte. The unchanged bytes from
        // the library show that it acknowledges them like correct ones.
        plan.faults = {Fault::wrongCheck(FaultPoint::AmountRequest),
                       Fault::wrongCheck(FaultPoint::Reply)};
        const Outcome outcome = exchange(op, plan);
        expectSuccess(outcome.call, op, op.replyTexts);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(op)));
    }
}

TEST_F(Dialogues, AmountRequestWithAnotherEcrNumberIsAccepted) {
    const Operation& one = operation("functionOne");
    ruvsim::Plan plan;
    // The fixture's library uses number 1, sent as "01" in its request for approval.
    plan.reply.ecrNumber = "07";
    const Outcome outcome = exchange(one, plan);
    expectSuccess(outcome.call, one, one.replyTexts);
}

TEST_F(Dialogues, NullResultCallbackOnSuccessReturnsOneAndCallsNothing) {
    // One operation for each number of texts: 6, 7, 8 and 4.
    for (const char* name : {"functionOne", "functionThree", "functionEight", "functionC"}) {
        const Operation& op = operation(name);
        terminal.enqueue({});
        Call call;
        {
            // No text count is needed, because no result callback is passed. The recorder is there
            // to catch error texts.
            Recorder recorder(call);
            void* context = recorder.context();
            const ErrorCallback onError = Recorder::onError();
            if (op.textCount == 6) {
                // The numbers must be those of the operation's own request, since the bytes are
                // compared with wholeDialogue below.
                call.result = lib.one(context, 1500, nullptr, onError);
            } else if (op.textCount == 7) {
                call.result = lib.three(context, 1500, 500, nullptr, onError);
            } else if (op.textCount == 8) {
                call.result = lib.eight(context, 1500, 500, 25, 7, nullptr, onError);
            } else {
                call.result = lib.c(context, nullptr, onError);
            }
        }
        const ruvsim::Dialogue dialogue = terminal.sync();
        EXPECT_EQ(call.result, 1) << name;
        // Counts errors and results together, so neither kind of callback may have been made.
        EXPECT_EQ(call.callbacks(), 0) << name;
        EXPECT_EQ(hex(dialogue.received), hex(wholeDialogue(op))) << name;
        EXPECT_TRUE(deviceIsFree()) << name;
    }
}

} // namespace
