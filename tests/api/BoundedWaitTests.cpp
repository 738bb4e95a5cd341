// The one bounded wait: the terminal's first answer, after the request for
// approval has been written. A terminal that stays silent there (switched
// off, its cable out) fails the operation with the text of response code
// 98 after 5 seconds, the port closed; one that answers late but in time
// completes. Every later wait has no bound of the library's: once the
// terminal has answered, its own time-outs end a dialogue.
#include "Interposed.h"
#include "TerminalFixture.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

// A failing poll, for the test of a wait whose poll fails. The test program
// exports it, so it comes before the C library for every caller, the
// library included; it fails only on the thread that armed it and hands
// every other call on.
thread_local int pollFailure = 0;

using PollFn = int (*)(pollfd*, nfds_t, int);

PollFn nextPoll() {
    static const PollFn next = nextDefinition<PollFn>("poll");
    return next;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
    if (pollFailure != 0) {
        errno = pollFailure;
        return -1;
    }
    return nextPoll()(fds, count, timeout);
}

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The bound the library keeps, as its documentation gives it.
constexpr milliseconds firstAnswerLimit{5000};

ruvsim::Plan planWith(Fault fault) {
    ruvsim::Plan plan;
    plan.faults.push_back(std::move(fault));
    return plan;
}

class BoundedWait : public TerminalFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(BoundedWait, SilenceAtTheFirstAnswerGivesNoTerminalFoundAfterTheBound) {
    const Operation& op = operation(GetParam());
    terminal.enqueue(planWith(Fault::silence(FaultPoint::ApprovalAnswer)));
    const auto start = Clock::now();
    auto pending = std::async(std::launch::async, [&op] { return run(op); });
    if (pending.wait_for(firstAnswerLimit + milliseconds(3000)) != std::future_status::ready) {
        // Only the hang-up ends an unbounded wait.
        terminal.stop();
        pending.wait();
        FAIL() << "the silent terminal was not given up within the bound";
    }
    const auto waited = Clock::now() - start;
    const Call call = pending.get();
    const ruvsim::Dialogue dialogue = terminal.sync();
    expectFailure(call, noTerminalFound());
    EXPECT_EQ(hex(dialogue.received), hex(frame("101")));
    EXPECT_GE(waited, firstAnswerLimit - milliseconds(50));
    expectRecovery();
}

INSTANTIATE_TEST_SUITE_P(Operations, BoundedWait, ::testing::Values("functionOne", "functionC"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

using FirstWait = TerminalFixture;

// Signals that keep arriving while the library waits for the first answer
// (a host's timer, a debugger, a profiler) neither end the wait early nor
// restart it: it ends at the bound, with its own text.
TEST_F(FirstWait, SignalsDuringTheWaitNeitherEndNorLengthenIt) {
    struct sigaction ignoring {};
    ignoring.sa_handler = [](int) {};
    sigemptyset(&ignoring.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignoring, &previous), 0);

    terminal.enqueue(planWith(Fault::silence(FaultPoint::ApprovalAnswer)));
    std::promise<pthread_t> caller;
    const auto start = Clock::now();
    auto pending = std::async(std::launch::async, [&caller] {
        caller.set_value(pthread_self());
        return run(operation("functionOne"));
    });
    const pthread_t waiting = caller.get_future().get();
    std::atomic<int> sent{0};
    while (pending.wait_for(milliseconds(300)) == std::future_status::timeout &&
           Clock::now() - start < firstAnswerLimit + milliseconds(3000)) {
        pthread_kill(waiting, SIGUSR1);
        ++sent;
    }
    const bool ended = pending.wait_for(milliseconds(0)) == std::future_status::ready;
    if (!ended) {
        terminal.stop();
    }
    const auto waited = Clock::now() - start;
    const Call call = pending.get();
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(ended) << "the wait did not end within the bound while signals came";
    EXPECT_GT(sent.load(), 10);
    terminal.sync();
    expectFailure(call, noTerminalFound());
    EXPECT_GE(waited, firstAnswerLimit - milliseconds(50));
    expectRecovery();
}

// A poll that fails for another reason than a signal is a failure of the
// port, not a fall into a read without a bound.
TEST_F(FirstWait, AFailingPollIsAPortFailure) {
    const Operation& one = operation("functionOne");
    pollFailure = ENOMEM;
    const Call call = run(one);
    pollFailure = 0;
    const ruvsim::Dialogue dialogue = terminal.sync();
    // (The port may close before the terminal reads the request, so the
    // hold is not watched here.)
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.errors, std::vector<std::string>{std::string("read: ") + std::strerror(ENOMEM)});
    EXPECT_EQ(call.resultCalls, 0);
    EXPECT_TRUE(deviceIsFree());
    EXPECT_EQ(hex(dialogue.received), hex(frame("101")));
    const Outcome next = exchange(one);
    EXPECT_EQ(next.call.result, 1);
    EXPECT_EQ(next.call.texts, one.replyTexts);
    EXPECT_EQ(hex(next.dialogue.received), hex(wholeDialogue(one)));
}

using LateTerminal = TerminalFixture;

TEST_F(LateTerminal, FirstAnswerAfterOneSecondCompletes) {
    const Operation& one = operation("functionOne");
    const auto start = Clock::now();
    const Outcome outcome = exchange(one, planWith(Fault::delay(FaultPoint::ApprovalAnswer, 1000)));
    EXPECT_GE(Clock::now() - start, milliseconds(1000));
    expectSuccess(outcome.call, one, one.replyTexts);
    EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(one)));
    EXPECT_TRUE(outcome.dialogue.complete);
}

// Later than the first answer's bound, at every later point: the dialogue
// still completes.
class LaterWait : public TerminalFixture, public ::testing::WithParamInterface<FaultPoint> {};

TEST_P(LaterWait, AnswerLaterThanTheFirstBoundStillCompletes) {
    const Operation& one = operation("functionOne");
    const std::size_t late = firstAnswerLimit.count() + 1500;
    const Outcome outcome = exchange(one, planWith(Fault::delay(GetParam(), late)));
    expectSuccess(outcome.call, one, one.replyTexts);
    EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(one)));
    EXPECT_TRUE(outcome.dialogue.complete);
}

TEST_P(LaterWait, SilenceBlocksPastTheFirstBoundUntilTheLineIsHungUp) {
    ruvsim::Pty line;
    ruvsim::Terminal silent(line);
    silent.start();
    ASSERT_EQ(lib.init(0, line.slavePath().c_str(), 1, 1, nullptr), 1);
    silent.enqueue(planWith(Fault::silence(GetParam())));
    auto pending = std::async(std::launch::async, [] { return run(operation("functionOne")); });
    ASSERT_TRUE(silent.waitForFault(GetParam()));
    EXPECT_EQ(pending.wait_for(firstAnswerLimit + milliseconds(1500)), std::future_status::timeout);
    silent.stop();
    const Call call = pending.get();
    EXPECT_EQ(call.result, 0);
    ASSERT_EQ(call.errors.size(), 1u);
    EXPECT_EQ(call.errors[0].rfind("read: ", 0), 0u) << call.errors[0];
    EXPECT_EQ(call.resultCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Points, LaterWait,
                         ::testing::Values(FaultPoint::AmountRequest, FaultPoint::AmountAnswer,
                                           FaultPoint::Reply),
                         [](const ::testing::TestParamInfo<FaultPoint>& info) {
                             return std::string(ruvsim::pointName(info.param));
                         });

} // namespace
