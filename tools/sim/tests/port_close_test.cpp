#include "dialogue_fixture.hpp"
#include "ruvsim/scenario.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace ruvsim::test {
namespace {

// Without sync(), as the program runs: a library that closes its port
// leaves nothing on the line for its next operation.
class PortClose : public ::testing::TestWithParam<bool> {
  protected:
    void start(const Fault& fault) {
        Options options = fixtureOptions();
        options.lineRate = GetParam();
        options.dropInputOnClose = true;
        options.nextPlan = planSource({{withFault(fault)}, false});
        terminal.emplace(pty, options);
        terminal->start();
    }

    Pty pty;
    std::optional<Terminal> terminal;
};

TEST_P(PortClose, DropsWhatTheLibraryLeftUnread) {
    // The library reads a frame of another type as an 8-byte abort message,
    // acknowledges it and closes its port; most of the 'B' frame is unread.
    start(Fault::otherType(FaultPoint::AmountRequest, 'B'));
    {
        Client library(pty.slavePath());
        library.send(approval);
        EXPECT_EQ(library.receive(9).substr(0, 3), ackByte + "\x02"
                                                             "B");
        library.send(ackByte);
    }
    waitUntilDrained(pty.slaveFd());
    {
        Client library(pty.slavePath());
        library.send(approval + ackByte + amount4 + ackByte);
        const std::string answered = ackByte + amountRequest + ackByte + encodeFrame(reply5Payload);
        EXPECT_EQ(hex(library.receive(answered.size())), hex(answered));
    }
    terminal->sync();
    const auto dialogues = terminal->dialogues();
    ASSERT_EQ(dialogues.size(), 2u);
    // The library's last ACK stays with the dialogue it belongs to.
    EXPECT_EQ(hex(dialogues[0].received), hex(approval + ackByte));
    EXPECT_EQ(joined(dialogues[0].problems), "");
    ASSERT_EQ(dialogues[0].frames.size(), 2u);
    const std::size_t sentOfB = dialogues[0].frames[1].bytes.size();
    // At line rate the rest of the frame is not sent once the port closed.
    if (GetParam())
        EXPECT_LT(sentOfB, 20u);
    else
        EXPECT_EQ(sentOfB, payloadLength('B') + cardholderField.size() - 2 + 3);
    EXPECT_EQ(dialogues[0].sent.size(), 1 + sentOfB);
    EXPECT_TRUE(dialogues[1].complete);
    EXPECT_EQ(joined(dialogues[1].problems), "");
}

// Other programs open the device too: a probe, a second register program
// that is refused, a modem manager that held it before the library came.
// Only the close that leaves nobody on the line is the library's: these
// neither start the dialogue over nor drop what the terminal sent, whether
// they come while the terminal holds its reply back, while the reply is on
// its way at line rate, or while it waits unread.
TEST_P(PortClose, AnotherProgramsOpensAndClosesLeaveTheDialogueWhole) {
    start(Fault::delay(FaultPoint::Reply, 500));
    const std::string reply = encodeFrame(reply5Payload);
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    Client library(pty.slavePath());
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
    library.send(ackByte + amount4);
    EXPECT_EQ(hex(library.receive(1)), hex(ackByte));
    openAndClose(pty.slavePath());
    std::string got = library.receive(1);
    ::close(holder);
    openAndClose(pty.slavePath());
    got += library.receive(reply.size() - 1);
    EXPECT_EQ(hex(got), hex(reply));
    library.send(ackByte);

    const Dialogue dialogue = terminal->sync();
    EXPECT_EQ(terminal->dialogues().size(), 1u);
    EXPECT_EQ(types(dialogue), "1345");
    EXPECT_TRUE(dialogue.complete);
    EXPECT_EQ(joined(dialogue.problems), "");
    EXPECT_EQ(hex(dialogue.sent), hex(ackByte + amountRequest + ackByte + reply));
}

// The watch hears of every other pty's opens and closes as well. Each of
// them ends a paced character's pause early; the next character still
// waits out the rest of it, so the terminal's reply keeps the line rate
// however busy the other lines are.
TEST(PortWatch, OtherLinesOpensAndClosesKeepTheLineRate) {
    Pty pty;
    Options options = fixtureOptions();
    options.lineRate = true;
    options.dropInputOnClose = true;
    Terminal terminal(pty, options);
    terminal.start();
    Client library(pty.slavePath());
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));

    Pty other;
    std::atomic<bool> busy{true};
    std::thread traffic([&] {
        while (busy) {
            ::close(::open(other.slavePath().c_str(), O_RDWR | O_NOCTTY));
            ::poll(nullptr, 0, 1);
        }
    });
    const std::string reply = encodeFrame(reply5Payload);
    const auto sent = std::chrono::steady_clock::now();
    library.send(ackByte + amount4);
    EXPECT_EQ(hex(library.receive(1 + reply.size())), hex(ackByte + reply));
    const auto took = std::chrono::steady_clock::now() - sent;
    busy = false;
    traffic.join();
    // The ACK and the reply, each character after the first a character's
    // time after the one before it at the earliest.
    using std::chrono::milliseconds;
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(took).count(),
              std::chrono::duration_cast<milliseconds>(characterTime * reply.size()).count());
}

// The events an inotify queue holds before it overflows.
long queuedEventsLimit() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    in >> limit;
    return limit;
}

// While the terminal holds its reply back it reads none of the watch's
// news; a busy machine can overflow the queue meanwhile, and the library's
// close is lost with it. The terminal then asks who holds the line, finds
// nobody, and sends its reply to no one rather than into the next
// operation.
TEST(PortWatch, ALibrarysCloseLostInAFullQueueIsStillSeen) {
    Pty pty;
    Options options = fixtureOptions();
    options.dropInputOnClose = true;
    const auto delay = std::chrono::milliseconds(3000);
    options.defaults.faults = {Fault::delay(FaultPoint::Reply, delay.count())};
    Terminal terminal(pty, options);
    terminal.start();
    std::chrono::steady_clock::time_point sent;
    {
        Client library(pty.slavePath());
        library.send(approval);
        EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
        sent = std::chrono::steady_clock::now();
        library.send(ackByte + amount4);
        EXPECT_EQ(hex(library.receive(1)), hex(ackByte));
        // An open and a close of the line's directory are two events in the
        // queue, as the watch hears of the directory's own too.
        const std::string path = pty.slavePath();
        const std::string directory = path.substr(0, path.rfind('/'));
        for (long i = 0; i <= queuedEventsLimit() / 2; ++i)
            ::close(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
    }
    if (std::chrono::steady_clock::now() - sent >= delay)
        GTEST_SKIP() << "the queue took longer to fill than the terminal held its reply";
    EXPECT_TRUE(terminal.waitForFault(FaultPoint::Reply, std::chrono::seconds(10)));
    terminal.sync();
    const auto dialogues = terminal.dialogues();
    ASSERT_FALSE(dialogues.empty());
    EXPECT_EQ(types(dialogues[0]), "134");
    EXPECT_EQ(hex(dialogues[0].sent), hex(ackByte + amountRequest + ackByte));
}

INSTANTIATE_TEST_SUITE_P(Pacing, PortClose, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LineRate" : "Unpaced"; });

} // namespace
} // namespace ruvsim::test
