// The first byte of every frame the terminal sends is taken as the frame's
// start whatever its value: the amount request, each of the eight reply
// types and the abort message are read with every field in its place, and
// acknowledged as when they begin with STX.
#include "BulgarianTexts.h"
#include "TerminalFixture.h"

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

const char firstBytes[] = {'\x00', '\x06', '\x7F', '\xFF'};

using FirstByte = TerminalFixture;

// Runs `check` for every operation, at both points where the terminal
// starts a frame of its own, with every first byte.
template <typename Check> void forEveryStart(Check check) {
    for (const char first : firstBytes) {
        for (const Operation& op : operations()) {
            for (const FaultPoint point : {FaultPoint::AmountRequest, FaultPoint::Reply}) {
                SCOPED_TRACE(std::string(op.name) + " " + ruvsim::pointName(point) +
                             " starting with " + hex(std::string(1, first)));
                check(op, point, first);
            }
        }
    }
}

TEST_F(FirstByte, AmountRequestAndEveryReplyTypeAreReadWithTheirFieldsInPlace) {
    forEveryStart([this](const Operation& op, FaultPoint point, char first) {
        ruvsim::Plan plan;
        plan.faults = {Fault::startByte(point, first)};
        const Outcome outcome = exchange(op, plan);
        expectSuccess(outcome.call, op, op.replyTexts);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(op)));
        EXPECT_TRUE(outcome.dialogue.complete);
    });
}

TEST_F(FirstByte, BothStartsAtOnce) {
    for (const char first : firstBytes) {
        const Operation& eight = operation("functionEight");
        ruvsim::Plan plan;
        plan.faults = {Fault::startByte(FaultPoint::AmountRequest, first),
                       Fault::startByte(FaultPoint::Reply, first)};
        plan.reply.amount = "000000000150";
        const Outcome outcome = exchange(eight, plan);
        std::vector<std::string> texts = eight.replyTexts;
        texts[4] = "000000000150";
        expectSuccess(outcome.call, eight, texts);
    }
}

TEST_F(FirstByte, AbortMessageGivesItsCodesText) {
    const std::string stopped = cp1251(responseTexts().front().second);
    forEveryStart([this, &stopped](const Operation& op, FaultPoint point, char first) {
        ruvsim::Plan plan;
        plan.faults = {Fault::abort(point, "17"), Fault::startByte(point, first)};
        const Outcome outcome = exchange(op, plan);
        expectFailure(outcome.call, stopped);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(writtenUpTo(op, point) + ack));
    });
    expectRecovery();
}

} // namespace
