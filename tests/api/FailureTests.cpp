// How every kind of failure of a dialogue reaches the cash register: the
// exact text, one callback, what the library wrote up to that point, a free
// device, and a next sale that goes through.
#include "BulgarianTexts.h"
#include "OpenDescriptors.h"
#include "TerminalFixture.h"

#include "ruvpos_ptyline.h"

#include <dlfcn.h>

#include <cstring>
#include <future>

namespace {

using Failures = TerminalFixture;
using ruvsim::Fault;
using ruvsim::FaultPoint;

// The plan carries this one fault and keeps its default values elsewhere. The fault is taken by
// value, so a caller can pass one stored in a table and still read its point and description
// afterwards.
ruvsim::Plan planWith(Fault fault) {
    ruvsim::Plan plan;
    plan.faults.push_back(std::move(fault));
    return plan;
}

TEST_F(Failures, AnyAnswerButAckIsARefusalWithTheStepsText) {
    // The last answer is STX followed by the digit 3. Its literal is split in two because a hex
    // escape swallows the hex digits after it: joined, "\x023" would be one character, not two.
    const std::vector<std::string> answers = {"\x15", "x",
                                              std::string("\x02"
                                                          "3",
                                                          2)};
    for (const Operation& op : operations()) {
        for (const FaultPoint point : {FaultPoint::ApprovalAnswer, FaultPoint::AmountAnswer}) {
            for (const std::string& answer : answers) {
                const Outcome outcome = exchange(op, planWith(Fault::answer(point, answer)));
                // The expected text depends on the operation and the step alone, so all three
                // answers at one point must produce the same refusal.
                const std::string refusal = refusalText(op, point);
                SCOPED_TRACE(std::string(op.name) + " " + refusal + " answer " + hex(answer));
                expectFailure(outcome.call, refusal);
                // Nothing after the refused frame: no retry, no second read.
                EXPECT_EQ(hex(outcome.dialogue.received), hex(writtenUpTo(op, point)));
            }
        }
    }
    expectRecovery();
}

TEST_F(Failures, AbortReportsTheResponseTextAfterAcknowledgingIt) {
    std::vector<std::pair<std::string, std::string>> codes;
    // The table holds UTF-8, while the errors are compared in code page 1251, so each text is
    // converted before it becomes an expectation.
    for (const auto& [code, utf8] : responseTexts()) {
        codes.emplace_back(code, cp1251(utf8));
    }
    // These four codes must all give the one shared text for an undefined response, and still be
    // acknowledged like the codes from the table.
    for (const char* unknown : {"0d", "0f", "00", "AB"}) {
        codes.emplace_back(unknown, undefinedResponse());
    }
    const Operation& one = operation("functionOne");
    for (const auto& [code, text] : codes) {
        for (const FaultPoint point : {FaultPoint::AmountRequest, FaultPoint::Reply}) {
            const Outcome outcome = exchange(one, planWith(Fault::abort(point, code)));
            SCOPED_TRACE("code " + code);
            expectFailure(outcome.call, text);
            // An abort that parses is acknowledged, so one ack follows the bytes written up to
            // that point. For the rejected frames of the next test the expected bytes end without
            // it.
            EXPECT_EQ(hex(outcome.dialogue.received), hex(writtenUpTo(one, point) + ack));
        }
    }
    // Every operation takes the same path in place of its reply.
    const std::string stopped = cp1251(responseTexts().front().second);
    // The expected text is the first entry of the response table, while the code sent is "17". The
    // two agree only as long as "17" stays first in that table.
    for (const Operation& op : operations()) {
        const Outcome outcome = exchange(op, planWith(Fault::abort(FaultPoint::Reply, "17")));
        SCOPED_TRACE(op.name);
        expectFailure(outcome.call, stopped);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(writtenUpTo(op, FaultPoint::Reply) + ack));
    }
    expectRecovery();
}

TEST_F(Failures, RejectedFramesGetNoAcknowledgement) {
    const Operation& one = operation("functionOne");
    const Operation& close = operation("functionC");
    const std::string cardholder5 = "class Authorisation5 *: CardholderId have wrong length!";
    const std::string abortCode = "class AbortMessage2 *: AbortMessage have wrong length!";
    struct Case {
        // The case refers to the operation without owning it, so the operation must outlive the
        // table of cases.
        const Operation& op;
        Fault fault;
        std::string text;
    };
    const std::vector<Case> cases = {
        {one, Fault::fieldText(FaultPoint::Reply, ruvsim::Field::EcrNumber, "00"),
         "ECR not's in range!"},
        {one, Fault::fieldText(FaultPoint::Reply, ruvsim::Field::EcrNumber, "99"),
         "ECR not's in range!"},
        {one, Fault::fieldText(FaultPoint::AmountRequest, ruvsim::Field::EcrNumber, "00"),
         "ECR not's in range!"},
        {close, Fault::fieldText(FaultPoint::Reply, ruvsim::Field::EcrNumber, "AB"),
         "ECR not's in range!"},
        // A negative count: nothing more is read, the parse refuses it.
        {one, Fault::cardholderCount(FaultPoint::Reply, "-1"), cardholder5},
        // A control byte inside the payload moves every later field.
        {one, Fault::insertByte(FaultPoint::Reply, 1, '\x03'), cardholder5},
        {one, Fault::insertByte(FaultPoint::Reply, 1, '\x02'), cardholder5},
        // An abort whose ECR number is out of range, or whose code loses a
        // byte to unwrapping.
        {one, Fault::abort(FaultPoint::Reply, "17", "00"), "ECR not's in range!"},
        {one, Fault::abort(FaultPoint::Reply, std::string("1\x03", 2)), abortCode},
        // Another type in place of the reply is read as an 8-byte abort.
        {one, Fault::otherType(FaultPoint::Reply, '7'), abortCode},
    };
    for (const Case& c : cases) {
        const Outcome outcome = exchange(c.op, planWith(c.fault));
        SCOPED_TRACE(std::string(c.op.name) + " " + c.fault.describe());
        expectFailure(outcome.call, c.text);
        // The fault's own point sets where the trace must end, so a bad amount request expects
        // fewer bytes than a bad reply.
        EXPECT_EQ(hex(outcome.dialogue.received), hex(writtenUpTo(c.op, c.fault.point)));
    }
    expectRecovery();
}

TEST_F(Failures, WidthErrorsStopTheDialogueWhereTheMessageIsBuilt) {
    struct Case {
        int ecr;
        int op;
        std::string text;
    };
    // The ECR number is in the first message: nothing is written.
    for (const Case& c : {Case{0, 1, "ECR not's in range!"}, Case{99, 1, "ECR not's in range!"},
                          Case{100, 1, "EcrNumber have wrong length!"}}) {
        // The library is set up again with the bad number, and the error is expected from the
        // operations that follow. 0 and 99 fit the field's width and fail on range; 100 needs
        // three characters and fails on width instead.
        initialise(c.ecr, c.op);
        for (const Operation& op : operations()) {
            const Outcome outcome = exchange(op);
            SCOPED_TRACE(std::string(op.name) + " ecr " + std::to_string(c.ecr));
            expectFailure(outcome.call, c.text);
            EXPECT_EQ(hex(outcome.dialogue.received), "");
        }
    }
    // The operator number is in the third: the first two have passed.
    initialise(1, 10000);
    for (const Operation& op : operations()) {
        const Outcome outcome = exchange(op);
        SCOPED_TRACE(op.name);
        expectFailure(outcome.call,
                      requestClass(op.request) + ": OperatorNumber have wrong length!");
        // The first message and the acknowledgement of the amount request are all that is written;
        // the message with the bad field never reaches the line.
        EXPECT_EQ(hex(outcome.dialogue.received), hex(frame("101") + ack));
    }
    // Recovery uses whatever numbers were set last, so valid ones must be restored first.
    initialise(1, 1);
    expectRecovery();
}

TEST_F(Failures, LoyaltySchemeOfSevenCharactersIsRefused) {
    const auto onResult = Recorder::onResult();
    const auto onError = Recorder::onError();
    struct Case {
        const char* klass;
        // The five library calls take different arguments. The wrapper leaves only the scheme open
        // and fixes the other numbers at 1, so the scheme is the one value that can be refused.
        std::function<int(HostLibrary&, Recorder&, int)> call;
    };
    const std::vector<Case> cases = {
        {"SendAmount8", [&](HostLibrary& l, Recorder& r,
                            int s) { return l.seven(r.context(), 1, 1, s, onResult, onError); }},
        {"SendAmountA", [&](HostLibrary& l, Recorder& r,
                            int s) { return l.eight(r.context(), 1, 1, 1, s, onResult, onError); }},
        {"SendAmountC", [&](HostLibrary& l, Recorder& r,
                            int s) { return l.nine(r.context(), 1, s, onResult, onError); }},
        {"SendAmountE", [&](HostLibrary& l, Recorder& r,
                            int s) { return l.a(r.context(), 1, s, onResult, onError); }},
        {"SendAmountG", [&](HostLibrary& l, Recorder& r,
                            int s) { return l.b(r.context(), 1, s, onResult, onError); }},
    };
    for (const Case& c : cases) {
        // Both values print as seven characters: seven digits, or a minus sign and six digits. The
        // sign counts towards the width.
        for (const int scheme : {1234567, -123456}) {
            Call call;
            {
                Recorder recorder(call, 8);
                call.result = c.call(lib, recorder, scheme);
            }
            // The library is called directly here instead of through exchange, so the test has to
            // collect the terminal's record of the dialogue itself.
            const ruvsim::Dialogue dialogue = terminal.sync();
            SCOPED_TRACE(std::string(c.klass) + " " + std::to_string(scheme));
            expectFailure(call,
                          std::string("class ") + c.klass + " *: LoyaltyScheme have wrong length!");
            EXPECT_EQ(hex(dialogue.received), hex(frame("101") + ack));
        }
    }
    expectRecovery();
}

TEST_F(Failures, HangUpDuringAFrameEndsTheDialogueWithTheReadError) {
    for (const Operation& op : operations()) {
        // Each operation gets its own line and terminal, because the fault hangs the line up for
        // good. The line is declared first so that it outlives the terminal using it.
        ruvsim::Pty line;
        ruvsim::Terminal cutting(line);
        cutting.start();
        ASSERT_EQ(lib.init(0, line.slavePath().c_str(), 1, 1, nullptr), 1);
        // The terminal sends 20 bytes of the reply and then hangs up, so the library is stopped
        // inside a frame it has begun to read.
        cutting.enqueue(planWith(Fault::cutAndHangUp(FaultPoint::Reply, 20)));
        const Call call = run(op);
        SCOPED_TRACE(op.name);
        EXPECT_EQ(call.result, 0);
        ASSERT_EQ(call.errors.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message is left open, since the system's wording can differ.
        EXPECT_EQ(call.errors[0].rfind("read: ", 0), 0u) << call.errors[0];
        EXPECT_EQ(call.resultCalls, 0);
        cutting.stop();
    }
    // The library still points at the last line that was hung up; this returns it to the fixture's
    // line before the recovery sale.
    initialise(1, 1);
    expectRecovery();
}

TEST_F(Failures, SilentTerminalBlocksUntilTheLineIsHungUp) {
    ruvsim::Pty line;
    ruvsim::Terminal silent(line);
    silent.start();
    ASSERT_EQ(lib.init(0, line.slavePath().c_str(), 1, 1, nullptr), 1);
    silent.enqueue(planWith(Fault::silence(FaultPoint::Reply)));
    // The call blocks, so it needs its own thread. The async policy matters: a deferred call would
    // not start until get(), and the wait below would never see the fault.
    auto pending = std::async(std::launch::async, [] { return run(operation("functionOne")); });
    // Waiting for the silence to begin makes sure the line fails while the reply is due, not at an
    // earlier step.
    ASSERT_TRUE(silent.waitForFault(FaultPoint::Reply));
    // The library blocks without limit; only a failing line ends the wait.
    silent.stop();
    const Call call = pending.get();
    EXPECT_EQ(call.result, 0);
    ASSERT_EQ(call.errors.size(), 1u);
    EXPECT_EQ(call.errors[0].rfind("read: ", 0), 0u) << call.errors[0];
    EXPECT_EQ(call.resultCalls, 0);
}

class CloseFailures : public TerminalFixture {
  protected:
    // Arms a failure for the next close of the fixture's line. A failed assertion here leaves only
    // this helper, so the calling test would still go on.
    void failNextClose() {
        void* symbol = dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_FAIL_NEXT_CLOSE_SYMBOL);
        ASSERT_NE(symbol, nullptr) << "the line-settings shim is not preloaded";
        ruvpos_ptyline_fail_next_close_fn arm = nullptr;
        // The address is copied bytewise because dlsym returns an object pointer, and standard C++
        // does not guarantee a cast from that to a function pointer.
        std::memcpy(&arm, &symbol, sizeof arm);
        ASSERT_EQ(arm(pty.slavePath().c_str()), 1);
    }
};

TEST_F(CloseFailures, ApprovedPaymentIsDeliveredWhenOnlyTheFinalCloseFails) {
    for (const Operation& op : operations()) {
        // One arming covers a single close, so it is repeated for each operation.
        failNextClose();
        const Outcome outcome = exchange(op);
        expectSuccess(outcome.call, op, op.replyTexts);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(op)));
    }
    expectRecovery();
}

TEST_F(CloseFailures, CloseFailureAfterAFailedDialogueReplacesItsText) {
    const Operation& one = operation("functionOne");
    failNextClose();
    const Outcome outcome = exchange(one, planWith(Fault::nak(FaultPoint::ApprovalAnswer)));
    // The refusal of the approval answer would normally be reported, but the close error takes its
    // place, still as a single failure.
    expectFailure(outcome.call, portCloseFailed());
    expectRecovery();
}

TEST_F(CloseFailures, TestConnectionReportsAFailedClose) {
    failNextClose();
    Call call;
    {
        Recorder recorder(call);
        call.result = lib.test(Recorder::onError());
    }
    expectFailure(call, portCloseFailed());
    // The second call is made without arming again. It must succeed silently, which shows that the
    // failed close did not leave the library stuck.
    Call again;
    {
        Recorder recorder(again);
        again.result = lib.test(Recorder::onError());
    }
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.callbacks(), 0);
}

TEST_F(Failures, NoDescriptorLeaksOverManyCalls) {
    const Operation& one = operation("functionOne");
    const Operation& close = operation("functionC");
    // Warm up so that lazily opened descriptors (iconv, locale) are counted
    // on both sides.
    exchange(one);
    const int before = openDescriptors();
    // Each round takes three ways out: an approved sale, a refused closing and an aborted sale. A
    // descriptor lost on one of them would add up to 100 by the end, too many to miss.
    for (int i = 0; i < 100; ++i) {
        exchange(one);
        exchange(close, planWith(Fault::nak(FaultPoint::AmountAnswer)));
        exchange(one, planWith(Fault::abort(FaultPoint::Reply, "30")));
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
