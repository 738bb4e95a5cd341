/*
 * Runs the library against a simulated terminal over a pty and checks the result, the callbacks,
 * the bytes on the line and the state of the device. exchange() queues the plan, runs the
 * operation and then syncs, so the dialogue it returns is complete. The expected bytes come from
 * the frame helpers, while HoldWatch counts, as chunks arrive, whether the tty was held
 * exclusively.
 */
#include "TerminalFixture.h"

#include "BulgarianTexts.h"

#include "ruvsim/frame.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

const std::string ack(1, '\x06');

std::string frame(const std::string& payload) {
    return ruvsim::encodeFrame(payload);
}

// The first ack answers the amount request and the second the reply; a 'J' reply is not
// acknowledged.
std::string wholeDialogue(const Operation& op) {
    return frame("101") + ack + frame(op.requestPayload) + (op.reply == 'J' ? "" : ack);
}

// Until the amount request has arrived the library has sent only its request for approval. At
// later points its ack and third frame are out too, but not the ack of the reply.
std::string writtenUpTo(const Operation& op, ruvsim::FaultPoint point) {
    if (point == ruvsim::FaultPoint::ApprovalAnswer || point == ruvsim::FaultPoint::AmountRequest) {
        return frame("101");
    }
    return frame("101") + ack + frame(op.requestPayload);
}

// The text ends in the request type, not the reply type: a refused functionThree gives "NAK
// SendAmount 6".
std::string refusalText(const Operation& op, ruvsim::FaultPoint point) {
    if (point == ruvsim::FaultPoint::ApprovalAnswer) {
        return "class Functions *: NAK RequestApproval";
    }
    if (op.request == 'I') {
        return "class Functions *: NAK ClosePeriod I";
    }
    return std::string("class Functions *: NAK SendAmount ") + op.request;
}

std::string noTerminalFound() {
    for (const auto& [code, text] : responseTexts()) {
        if (code == "98") {
            return cp1251(text);
        }
    }
    return "no text for 98";
}

std::string hex(const std::string& bytes) {
    std::string text;
    // The unsigned type keeps a byte such as FF from being sign-extended into eight digits. Two
    // digits, a space and the terminator exactly fill the buffer.
    for (const unsigned char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

ruvsim::Options HoldWatch::options() {
    ruvsim::Options options;
    options.onLine = [this](const ruvsim::Chunk& chunk) { observe(chunk); };
    return options;
}

void HoldWatch::observe(const ruvsim::Chunk& chunk) {
    // Looks for the start of the request for approval, an STX followed by '1'. The literal is
    // split because "\x021" would be read as one longer hex escape. A mark that cannot be read
    // counts as not held.
    if (chunk.from != ruvsim::Side::Library ||
        chunk.bytes.find(std::string("\x02"
                                     "1")) == std::string::npos) {
        return;
    }
    (exclusiveMark(pty_.slaveFd()) == 1 ? held_ : unheld_) += 1;
}

// Runs while the members are being constructed; hold and line are declared before terminal, so
// they exist before its first chunk and outlive it.
ruvsim::Options TerminalFixture::terminalOptions() {
    ruvsim::Options options;
    options.onLine = [this](const ruvsim::Chunk& chunk) {
        hold.observe(chunk);
        line.observe(chunk);
    };
    return options;
}

int exclusiveMark(int fd) {
    int marked = 0;
    if (ioctl(fd, TIOCGEXCL, &marked) != 0) {
        return -1;
    }
    return marked != 0 ? 1 : 0;
}

bool ptyIsFree(const ruvsim::Pty& pty) {
    // The mark is tested first because a privileged process can open a tty despite it, so a
    // successful open alone proves little.
    if (exclusiveMark(pty.slaveFd()) != 0) {
        return false;
    }
    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The terminal must be running before any test starts a dialogue; TearDown goes the other way and
// releases the library first.
void TerminalFixture::SetUp() {
    terminal.start();
    initialise(1, 1);
}

void TerminalFixture::TearDown() {
    lib.deinit();
    terminal.stop();
}

void TerminalFixture::initialise(int ecr, int op) {
    ASSERT_EQ(lib.init(0, pty.slavePath().c_str(), ecr, op, nullptr), 1);
}

TerminalFixture::Outcome TerminalFixture::exchange(const Operation& op, ruvsim::Plan plan) {
    terminal.enqueue(std::move(plan));
    Outcome outcome;
    outcome.call = run(op);
    outcome.dialogue = terminal.sync();
    return outcome;
}

bool TerminalFixture::deviceIsFree() const {
    return ptyIsFree(pty);
}

void TerminalFixture::expectFailure(const Call& call, const std::string& text) {
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.errors, std::vector<std::string>{text});
    EXPECT_EQ(call.resultCalls, 0);
    EXPECT_TRUE(deviceIsFree());
    // The count covers every dialogue since the fixture was built, not just this call.
    EXPECT_EQ(hold.unheld(), 0);
}

void TerminalFixture::expectSuccess(const Call& call, const Operation& op,
                                    const std::vector<std::string>& texts) {
    EXPECT_EQ(call.result, 1) << op.name;
    EXPECT_EQ(call.errors, std::vector<std::string>{}) << op.name;
    EXPECT_EQ(call.resultCalls, 1) << op.name;
    EXPECT_EQ(call.contextSeen, call.contextExpected) << op.name;
    EXPECT_EQ(call.texts, texts) << op.name;
    EXPECT_TRUE(deviceIsFree()) << op.name;
    EXPECT_GT(hold.held(), 0) << op.name;
    EXPECT_EQ(hold.unheld(), 0) << op.name;
}

// An empty plan gives an undisturbed dialogue. Comparing its bytes as well shows that nothing left
// over from an earlier failure reached the line.
void TerminalFixture::expectRecovery() {
    const Operation& one = operation("functionOne");
    const Outcome next = exchange(one);
    expectSuccess(next.call, one, one.replyTexts);
    EXPECT_EQ(hex(next.dialogue.received), hex(wholeDialogue(one)));
}
