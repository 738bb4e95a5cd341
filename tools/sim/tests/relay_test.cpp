#include "dialogue_fixture.hpp"
#include "ruvsim/relay.hpp"
#include "ruvsim/trace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace ruvsim::test {
namespace {

// The cash register's library on one pty, the relay between it and the
// terminal's device, the simulated terminal on the other pty.
class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        terminal.start();
        relay.start();
    }

    // The trace's lines without their times.
    std::string traced() {
        std::lock_guard lock(mutex);
        return lines;
    }

    Pty terminalLine;
    Terminal terminal{terminalLine, fixtureOptions()};
    Pty registerLine;
    std::mutex mutex;
    std::string lines;
    Tracer tracer{Clock::now(), false, [this](const std::string& line) {
                      lines += line.substr(line.find("ms  ") + 4) + "\n";
                  }};
    Relay relay{registerLine, ::open(terminalLine.slavePath().c_str(), O_RDWR | O_NOCTTY),
                [this](const Chunk& chunk) {
                    std::lock_guard lock(mutex);
                    tracer.add(chunk);
                }};
};

TEST_F(RelayTest, PassesWholeDialoguesByteForByteAndTracesBothSides) {
    Client library(registerLine.slavePath());
    const std::string payment = approval + ackByte + amount4 + ackByte;
    const std::string closing = approval + ackByte + encodeFrame("I01C0001");
    const std::string paid = ackByte + amountRequest + ackByte + encodeFrame(reply5Payload);
    const std::string closed =
        ackByte + amountRequest + ackByte + encodeFrame("J01C" + replyFields);
    playPaymentAndClosing(library);
    // The closing reply has come back, so the terminal has read all.
    terminal.sync();
    const auto dialogues = terminal.dialogues();
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_EQ(hex(dialogues[0].received), hex(payment));
    EXPECT_EQ(hex(dialogues[0].sent), hex(paid));
    EXPECT_EQ(hex(dialogues[1].received), hex(closing));
    EXPECT_EQ(hex(dialogues[1].sent), hex(closed));
    EXPECT_TRUE(dialogues[0].complete && dialogues[1].complete);

    std::string heads;
    std::istringstream in(traced());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  ", 0) != 0)
            heads += line + "\n";
    EXPECT_EQ(heads, "ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok\n"
                     "POS->ECR  ACK\n"
                     "POS->ECR  '3' AscAmount3, 6 bytes, check 31 ok\n"
                     "ECR->POS  ACK\n"
                     "ECR->POS  '4' SendAmount6, 26 bytes, check 34 ok\n"
                     "POS->ECR  ACK\n"
                     "POS->ECR  '5' Authorisation5, 60 bytes, check 4C ok\n"
                     "ECR->POS  ACK\n"
                     "ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok\n"
                     "POS->ECR  ACK\n"
                     "POS->ECR  '3' AscAmount3, 6 bytes, check 31 ok\n"
                     "ECR->POS  ACK\n"
                     "ECR->POS  'I' ClosePeriodI, 11 bytes, check 09 ok\n"
                     "POS->ECR  ACK\n"
                     "POS->ECR  'J' ClosePeriodResponseJ, 42 bytes, check 45 ok\n");
}

TEST_F(RelayTest, DropsWhatTheLibraryLeftUnreadWhenItClosesItsPort) {
    terminal.enqueue(withFault(Fault::otherType(FaultPoint::AmountRequest, 'B')));
    {
        Client library(registerLine.slavePath());
        library.send(approval);
        EXPECT_EQ(library.receive(9).substr(0, 3), ackByte + "\x02"
                                                             "B");
        library.send(ackByte);
    }
    waitUntilDrained(registerLine.slaveFd());
    Client library(registerLine.slavePath());
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
}

// A terminal that hangs up in the middle of its reply hangs the register's
// line up too: the library, still waiting for the rest, is not left
// waiting for ever. What had not reached the library's side when the line
// was hung up is lost, as on a pulled cable.
TEST_F(RelayTest, HangsTheRegistersLineUpWhenTheTerminalHangsUp) {
    terminal.enqueue(withFault(Fault::cutAndHangUp(FaultPoint::Reply, 10)));
    Client library(registerLine.slavePath());
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
    library.send(ackByte + amount4);
    // The answer and the 10 bytes of the reply, as far as they came, then
    // the end of the line.
    bool ended = false;
    for (int bytes = 0; bytes <= 11 && !ended; ++bytes)
        ended = library.hungUp();
    EXPECT_TRUE(ended);
}

// Another program that opens and closes the register's line mid-dialogue
// is not the library's close: the terminal's reply, held back meanwhile or
// already waiting unread on the register's side, reaches the library, and
// the library's ACK reaches the terminal.
TEST_F(RelayTest, AnotherProgramsOpensAndClosesLoseNoByteInEitherDirection) {
    terminal.enqueue(withFault(Fault::delay(FaultPoint::Reply, 500)));
    const std::string reply = encodeFrame(reply5Payload);
    Client library(registerLine.slavePath());
    library.send(approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));
    library.send(ackByte + amount4);
    EXPECT_EQ(hex(library.receive(1)), hex(ackByte));
    openAndClose(registerLine.slavePath());
    waitUntilWaiting(registerLine.slaveFd(), reply.size());
    openAndClose(registerLine.slavePath());
    EXPECT_EQ(hex(library.receive(reply.size())), hex(reply));
    // The next request's answer shows that the terminal has read the ACK.
    library.send(ackByte + approval);
    EXPECT_EQ(hex(library.receive(7)), hex(ackByte + amountRequest));

    const auto dialogues = terminal.dialogues();
    ASSERT_EQ(dialogues.size(), 1u);
    const Dialogue& dialogue = dialogues[0];
    EXPECT_EQ(types(dialogue), "1345");
    EXPECT_TRUE(dialogue.complete);
    EXPECT_EQ(joined(dialogue.problems), "");
    EXPECT_EQ(hex(dialogue.received), hex(approval + ackByte + amount4 + ackByte));
}

} // namespace
} // namespace ruvsim::test
