// A host's threads. While a dialogue runs on one thread, a call of another
// thread arrives at a known moment of it: an operation or testConnection is
// refused untouched, and deinitlibrary or initlibrary return at once without
// taking the running dialogue's object from under it. The running dialogue
// ends exactly as it would have without the intruder, and leaves the device
// free, unmarked and no descriptor behind.
#include "OpenDescriptors.h"
#include "TerminalFixture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <tuple>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;
using namespace std::chrono_literals;

const std::string busy = "The library is busy with another call!";
const std::string notInitialized = "The library is not initialized!";

// Long enough that the intruder's call, made once the terminal holds its
// answer back, ends well before the dialogue does.
constexpr std::size_t holdMs = 2500;

// A moment of the dialogue, and the plan that keeps the dialogue there.
struct Moment {
    const char* name;
    FaultPoint point;
    bool silent; // the terminal never answers: the bounded first wait
};

const Moment moments[] = {
    {"BeforeTheApprovalAck", FaultPoint::ApprovalAnswer, false},
    {"AwaitingTheAmountRequest", FaultPoint::AmountRequest, false},
    {"AwaitingTheAmountAck", FaultPoint::AmountAnswer, false},
    {"AwaitingTheReply", FaultPoint::Reply, false},
    {"InsideTheBoundedWait", FaultPoint::ApprovalAnswer, true},
};

ruvsim::Plan holdAt(const Moment& moment) {
    ruvsim::Plan plan;
    plan.faults.push_back(moment.silent ? Fault::silence(moment.point)
                                        : Fault::delay(moment.point, holdMs));
    return plan;
}

// Whether the line shows the library waiting at the moment's point: it has
// written what it writes before that point, and for the frame points the
// terminal has acknowledged its last frame.
LineLog::Moment reached(const Operation& op, const Moment& moment) {
    const std::string library = writtenUpTo(op, moment.point);
    const bool afterAck =
        moment.point == FaultPoint::AmountRequest || moment.point == FaultPoint::Reply;
    const std::size_t acks = moment.point == FaultPoint::Reply ? 2 : 1;
    return
        [library, afterAck, acks](const std::string& fromLibrary, const std::string& fromTerminal) {
            if (fromLibrary != library) {
                return false;
            }
            return !afterAck || static_cast<std::size_t>(std::count(
                                    fromTerminal.begin(), fromTerminal.end(), ack[0])) == acks;
        };
}

enum class Intruder { Operation, TestConnection, Deinit, Init };

const char* intruderName(Intruder intruder) {
    switch (intruder) {
    case Intruder::Operation:
        return "Operation";
    case Intruder::TestConnection:
        return "TestConnection";
    case Intruder::Deinit:
        return "Deinit";
    case Intruder::Init:
        return "Init";
    }
    return "?";
}

void PrintTo(const Moment& moment, std::ostream* out) {
    *out << moment.name;
}
void PrintTo(Intruder intruder, std::ostream* out) {
    *out << intruderName(intruder);
}

using Case = std::tuple<Moment, Intruder>;

class Intrusion : public TerminalFixture, public ::testing::WithParamInterface<Case> {
  protected:
    // The intruder's call, made on this thread while the dialogue runs on
    // another.
    Call intrude(Intruder intruder) {
        Call call;
        switch (intruder) {
        case Intruder::Operation:
            return run(operation("functionC"));
        case Intruder::TestConnection: {
            Recorder recorder(call);
            call.result = lib.test(Recorder::onError());
            return call;
        }
        case Intruder::Deinit:
            call.result = lib.deinit();
            return call;
        case Intruder::Init: {
            Recorder recorder(call);
            call.result = lib.init(0, pty.slavePath().c_str(), 1, 1, Recorder::onError());
            return call;
        }
        }
        return call;
    }

    void expectIntruderOutcome(Intruder intruder, const Call& call) {
        if (intruder == Intruder::Operation || intruder == Intruder::TestConnection) {
            EXPECT_EQ(call.result, 0);
            EXPECT_EQ(call.errors, std::vector<std::string>{busy});
            EXPECT_EQ(call.resultCalls, 0);
        } else {
            EXPECT_EQ(call.result, 1);
            EXPECT_EQ(call.errors, std::vector<std::string>{});
        }
    }
};

TEST_P(Intrusion, TheRunningDialogueEndsAsWithoutTheIntruder) {
    const auto& [moment, intruder] = GetParam();
    const Operation& one = operation("functionOne");
    // The object's I/O context keeps its descriptors from its first port on.
    expectRecovery();
    const int descriptors = openDescriptors();

    line.clear();
    terminal.enqueue(holdAt(moment));
    auto running = std::async(std::launch::async, [&one] { return run(one); });
    ASSERT_TRUE(line.waitUntil(reached(one, moment))) << "the dialogue never reached its moment";
    const Call intruding = intrude(intruder);
    // The intruder's call returned while the terminal still held its answer.
    EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
    const Call call = running.get();
    const ruvsim::Dialogue dialogue = terminal.sync();

    expectIntruderOutcome(intruder, intruding);
    // Nothing of the intruder reached the line.
    if (moment.silent) {
        expectFailure(call, noTerminalFound());
        EXPECT_EQ(hex(dialogue.received), hex(frame("101")));
    } else {
        expectSuccess(call, one, one.replyTexts);
        EXPECT_EQ(hex(dialogue.received), hex(wholeDialogue(one)));
        EXPECT_TRUE(dialogue.complete);
    }
    EXPECT_EQ(dialogue.problems, std::vector<std::string>{});

    if (intruder == Intruder::Deinit) {
        Call after = run(one);
        EXPECT_EQ(after.errors, std::vector<std::string>{notInitialized});
        initialise(1, 1);
    }
    expectRecovery();
    EXPECT_EQ(openDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, Intrusion,
                         ::testing::Combine(::testing::ValuesIn(moments),
                                            ::testing::Values(Intruder::Operation,
                                                              Intruder::TestConnection,
                                                              Intruder::Deinit, Intruder::Init)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    intruderName(std::get<1>(info.param));
                         });

} // namespace
