// A write on the line that fails: the terminal's line hangs up just before
// one of the library's writes, and the write gets the system's error. The
// operation fails with "write: " and the system's text, and no result is
// delivered, also when the write was the ACK of a reply that the library had
// read whole: the terminal never learns that its reply arrived.
#include "Interposed.h"
#include "TerminalFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

// The test program's write, which comes before the C library's for every
// caller, the library included. Armed, it hangs the line up just before the
// write on the armed device that begins at the armed byte of what has been
// written there since; unarmed, it hands every call on.
namespace {

std::atomic<dev_t> watchedDevice{0};
std::atomic<std::size_t> writtenSinceArmed{0};
std::size_t hangUpAt = 0;
std::function<void()> hangUpLine;

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn nextWrite() {
    static const WriteFn next = nextDefinition<WriteFn>("write");
    return next;
}

} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                size_t count) {
    const dev_t device = watchedDevice.load();
    if (device == 0 || deviceOf(fd) != device) {
        return nextWrite()(fd, data, count);
    }
    if (writtenSinceArmed.load() == hangUpAt) {
        watchedDevice = 0;
        hangUpLine();
    }
    const ssize_t wrote = nextWrite()(fd, data, count);
    if (wrote > 0) {
        writtenSinceArmed += static_cast<std::size_t>(wrote);
    }
    return wrote;
}

namespace {

// One line for one case: a pty and a terminal on it, the library pointed at
// it.
struct Line {
    Line() : terminal(pty) {
        terminal.start();
        HostLibrary::instance().init(0, pty.slavePath().c_str(), 1, 1, nullptr);
    }
    ~Line() { terminal.stop(); }

    // The terminal hangs up just before the library's write that begins at
    // byte `at` of the dialogue.
    void hangUpBeforeByte(std::size_t at) {
        struct stat status {};
        ASSERT_EQ(stat(pty.slavePath().c_str(), &status), 0);
        hangUpAt = at;
        hangUpLine = [this] { terminal.stop(); };
        writtenSinceArmed = 0;
        watchedDevice = status.st_rdev;
    }
    static bool hungUp() { return watchedDevice.load() == 0; }
    static void disarm() { watchedDevice = 0; }

    // The descriptors of this process open on the pty's slave, whose node
    // the hang-up removed.
    int slaveDescriptors() const {
        int count = 0;
        DIR* fds = opendir("/proc/self/fd");
        while (const dirent* entry = readdir(fds)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                pty.slavePath() + " (deleted)" == target) {
                ++count;
            }
        }
        closedir(fds);
        return count;
    }

    ruvsim::Pty pty;
    ruvsim::Terminal terminal;
};

class WriteFailures : public ::testing::Test {
  protected:
    void TearDown() override {
        Line::disarm();
        HostLibrary::instance().deinit();
    }
};

struct Moment {
    const char* label;
    std::function<std::size_t(const Operation&)> at;
};

TEST_F(WriteFailures, AFailedWriteFailsTheOperationWithTheSystemsText) {
    const std::string failed = std::string("write: ") + std::strerror(EIO);
    const Moment moments[] = {
        {"right after the open, before the request for approval",
         [](const Operation&) { return std::size_t{0}; }},
        // The reply's ACK; a period's closing ends with the closing request.
        {"before the last write of the dialogue",
         [](const Operation& op) {
             return op.reply == 'J'
                        ? writtenUpTo(op, ruvsim::FaultPoint::AmountRequest).size() + ack.size()
                        : wholeDialogue(op).size() - ack.size();
         }},
    };
    for (const Operation& op : operations()) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(std::string(op.name) + ": the line hangs up " + moment.label);
            Line line;
            line.hangUpBeforeByte(moment.at(op));
            const Call call = run(op);
            EXPECT_TRUE(Line::hungUp()) << "the library never wrote the byte";
            Line::disarm();
            EXPECT_EQ(call.result, 0);
            EXPECT_EQ(call.errors, std::vector<std::string>{failed});
            EXPECT_EQ(call.resultCalls, 0);
            // The library's descriptor is closed; the pty's own stays.
            EXPECT_EQ(line.slaveDescriptors(), 1);
        }
    }
    // The next sale, on a good line.
    Line line;
    const Operation& one = operation("functionOne");
    const Call next = run(one);
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(next.texts, one.replyTexts);
    EXPECT_TRUE(ptyIsFree(line.pty));
}

} // namespace
