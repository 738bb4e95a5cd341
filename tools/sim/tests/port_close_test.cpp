#include "dialogue_fixture.hpp"
#include "ruvsim/scenario.hpp"

#include <gtest/gtest.h>
#include <optional>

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

INSTANTIATE_TEST_SUITE_P(Pacing, PortClose, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LineRate" : "Unpaced"; });

} // namespace
} // namespace ruvsim::test
