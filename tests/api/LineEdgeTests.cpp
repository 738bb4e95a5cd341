// The line at the edges of a dialogue. What waits on the line before the
// port opens (a late ACK or frame of a dialogue that already ended) belongs
// to no dialogue and is never read as the answer; and the port works on
// whatever descriptor the system gives it, 0 included, as in a host whose
// standard input is closed.
#include "TerminalFixture.h"

#include "ruvsim/frame.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <thread>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

// A terminal on a pty whose master the test can also write into, so that
// bytes wait in the library's input before its port opens.
class StaleLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(input, 0);
        terminal.start();
        ASSERT_EQ(lib.init(0, pty.slavePath().c_str(), 1, 1, nullptr), 1);
    }
    void TearDown() override {
        lib.deinit();
        terminal.stop();
        ::close(input);
    }

    // Leaves `bytes` in the device's input, where they wait for the next
    // open.
    void leaveOnTheLine(const std::string& bytes) {
        ASSERT_EQ(::write(input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The pty hands them over from a kernel worker.
        int waiting = 0;
        while (::ioctl(pty.slaveFd(), FIONREAD, &waiting) == 0 &&
               waiting < static_cast<int>(bytes.size())) {
            std::this_thread::yield();
        }
        ASSERT_EQ(waiting, static_cast<int>(bytes.size()));
    }

    ruvsim::Pty pty;
    const int input = ::dup(pty.masterFd());
    ruvsim::Terminal terminal{pty};
    HostLibrary& lib = HostLibrary::instance();
};

struct Stale {
    const char* name;
    std::string bytes;
};

void PrintTo(const Stale& stale, std::ostream* out) {
    *out << stale.name;
}

class StaleInput : public StaleLine, public ::testing::WithParamInterface<Stale> {};

TEST_P(StaleInput, IsNotTakenAsTheAnswer) {
    leaveOnTheLine(GetParam().bytes);
    const Operation& one = operation("functionOne");
    const Call call = run(one);
    const ruvsim::Dialogue dialogue = terminal.sync();
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.errors, std::vector<std::string>{});
    EXPECT_EQ(call.texts, one.replyTexts);
    EXPECT_EQ(hex(dialogue.received), hex(wholeDialogue(one)));
    EXPECT_TRUE(dialogue.complete);
}

INSTANTIATE_TEST_SUITE_P(BeforeTheOpen, StaleInput,
                         ::testing::Values(Stale{"Ack", ack},
                                           Stale{"AmountRequest", ruvsim::encodeFrame("301")},
                                           Stale{"Abort", ruvsim::encodeFrame("20117")}),
                         [](const ::testing::TestParamInfo<Stale>& info) {
                             return std::string(info.param.name);
                         });

using ClosedStandardInput = TerminalFixture;

TEST_F(ClosedStandardInput, ThePortOnDescriptorZeroCompletesADialogue) {
    const Operation& one = operation("functionOne");
    // The first dialogue gives the object's I/O context its descriptors, so
    // that the port's own open is the one that gets descriptor 0.
    expectRecovery();
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::close(0);

    line.clear();
    ruvsim::Plan plan;
    plan.faults.push_back(Fault::delay(FaultPoint::Reply, 1500));
    terminal.enqueue(std::move(plan));
    auto running = std::async(std::launch::async, [&one] { return run(one); });
    const bool waiting = line.waitUntil([&](const std::string& library, const std::string&) {
        return library == writtenUpTo(one, FaultPoint::Reply);
    });
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    const Call call = running.get();
    const ruvsim::Dialogue dialogue = terminal.sync();
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    }

    ASSERT_TRUE(waiting);
    ASSERT_GT(length, 0) << "nothing on descriptor 0 during the dialogue";
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(length)), pty.slavePath());
    expectSuccess(call, one, one.replyTexts);
    EXPECT_EQ(hex(dialogue.received), hex(wholeDialogue(one)));
}

} // namespace
