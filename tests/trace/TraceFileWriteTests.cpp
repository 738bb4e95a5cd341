// A trace entry is appended whole or not at all: a file-size limit or a
// full disk leaves the file as it was, raises no signal the host did not
// ask for, and the next entry starts on a line of its own.
#include "TraceFile.h"

#include "TraceDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t handledSignals = 0;

void countSignal(int) {
    handledSignals = handledSignals + 1;
}

bool sizeSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGXFSZ) == 1;
}

bool sizeSignalBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGXFSZ) == 1;
}

// How the host has set SIGXFSZ up before the append.
enum class Host { Default, Ignores, Handles, Blocks, BlocksOnePending };

struct HostCase {
    const char* name;
    Host host;
};

const HostCase hosts[] = {
    {"default action", Host::Default},
    {"ignored", Host::Ignores},
    {"handled", Host::Handles},
    {"blocked", Host::Blocks},
    {"blocked, one pending", Host::BlocksOnePending},
};

void setUp(Host host) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (host == Host::Ignores) {
        action.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &action, nullptr);
    } else if (host == Host::Handles) {
        action.sa_handler = countSignal;
        sigaction(SIGXFSZ, &action, nullptr);
    } else if (host == Host::Blocks || host == Host::BlocksOnePending) {
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGXFSZ);
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        if (host == Host::BlocksOnePending) {
            raise(SIGXFSZ);
        }
    }
}

// What the host's process saw of the append.
struct Seen {
    bool written = true;
    bool pending = false;
    bool blocked = false;
    int handled = 0;
    bool sameDisposition = false;
};

// Appends `text` in a child process that has the host's signal set-up and
// the size limit; a child that does not answer within a minute is taken to
// hang (the pass criterion is the answer, not the time).
::testing::AssertionResult appendUnderLimit(const std::string& path, const std::string& text,
                                            rlim_t limit, Host host, Seen& seen) {
    int answer[2];
    if (pipe(answer) != 0) {
        return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        setUp(host);
        struct sigaction before {};
        sigaction(SIGXFSZ, nullptr, &before);
        const rlimit small{limit, RLIM_INFINITY};
        Seen report;
        report.written =
            setrlimit(RLIMIT_FSIZE, &small) != 0 || ruvpos::appendToTraceFile(path, text);
        report.pending = sizeSignalPending();
        report.blocked = sizeSignalBlocked();
        report.handled = handledSignals;
        struct sigaction after {};
        sigaction(SIGXFSZ, nullptr, &after);
        report.sameDisposition = after.sa_handler == before.sa_handler;
        _exit(write(answer[1], &report, sizeof report) == sizeof report ? 0 : 1);
    }
    close(answer[1]);
    pollfd wait{answer[0], POLLIN, 0};
    const bool hung = child > 0 && poll(&wait, 1, 60000) == 0;
    const bool answered = child > 0 && !hung && read(answer[0], &seen, sizeof seen) == sizeof seen;
    close(answer[0]);
    if (hung) {
        kill(child, SIGKILL);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "no child";
    }
    if (hung) {
        return ::testing::AssertionFailure() << "the append did not return";
    }
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "the host died of signal " << WTERMSIG(status)
                                             << " (" << strsignal(WTERMSIG(status)) << ")";
    }
    if (!answered || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "the host gave no answer";
    }
    return ::testing::AssertionSuccess();
}

using TraceSizeLimit = TraceDirectory;

// The limit below the end of the entry (a part would fit) and below the
// file's size (nothing fits), under each way a host may have SIGXFSZ.
TEST_F(TraceSizeLimit, LeavesTheFileAndTheHostsSignalsAsTheyWere) {
    struct Limit {
        const char* name;
        std::size_t fileSize;
    };
    constexpr rlim_t limit = 1024;
    const Limit limits[] = {{"smaller than the entry", 8}, {"smaller than the file", 2048}};
    const std::string entry(4096, 'x');
    for (const Limit& size : limits) {
        for (const HostCase& host : hosts) {
            SCOPED_TRACE(std::string(size.name) + ", SIGXFSZ " + host.name);
            const std::string path = dir + "/trace.txt";
            unlink(path.c_str());
            const std::string before(size.fileSize - 1, 'e');
            ASSERT_TRUE(ruvpos::appendToTraceFile(path, before + "\n"));
            Seen seen;
            ASSERT_TRUE(appendUnderLimit(path, entry, limit, host.host, seen));
            EXPECT_FALSE(seen.written);
            EXPECT_EQ(contents(path), before + "\n");
            EXPECT_EQ(seen.pending, host.host == Host::BlocksOnePending);
            EXPECT_EQ(seen.blocked,
                      host.host == Host::Blocks || host.host == Host::BlocksOnePending);
            EXPECT_EQ(seen.handled, 0);
            EXPECT_TRUE(seen.sameDisposition);
        }
    }
}

// A small file system of its own, filled up by another file.
class TraceFullDisk : public TraceDirectory {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a file system needs root";
        }
        TraceDirectory::SetUp();
        mountPoint = dir + "/small";
        ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
        // The file system lives in a mount namespace of this test process
        // alone, so that a test killed before its TearDown (a time-out)
        // leaves no mount on the machine: it goes with the process.
        if (unshare(CLONE_NEWNS) != 0 && errno == EPERM) {
            GTEST_SKIP() << "root without the right to mount (no CAP_SYS_ADMIN)";
        }
        ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") == 0;
        ASSERT_TRUE(mounted) << std::strerror(errno);
    }
    void TearDown() override {
        if (mounted) {
            umount2(mountPoint.c_str(), MNT_DETACH);
        }
        TraceDirectory::TearDown();
    }

    // Writes a file until the file system has no room left.
    void fill(const std::string& path) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        bool full = false;
        for (int i = 0; i < 64 && !full; ++i) {
            full = write(fd, block.data(), block.size()) < static_cast<ssize_t>(block.size());
        }
        close(fd);
        ASSERT_TRUE(full) << "the file system did not fill up";
    }

    std::string mountPoint;
    bool mounted = false;
};

TEST_F(TraceFullDisk, AnEntryThatDoesNotFitIsNotWrittenAndTheNextStartsOnItsOwnLine) {
    const std::string path = mountPoint + "/trace.txt";
    const std::string first = "# first dialogue\n";
    ASSERT_TRUE(ruvpos::appendToTraceFile(path, first));
    const std::string filler = mountPoint + "/filler";
    fill(filler);
    // Part of it fits in the room left after the first entry.
    EXPECT_FALSE(ruvpos::appendToTraceFile(path, "# cut dialogue\n" + std::string(16384, 'x')));
    EXPECT_EQ(contents(path), first);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    const std::string next = "# next dialogue\n";
    EXPECT_TRUE(ruvpos::appendToTraceFile(path, next));
    EXPECT_EQ(contents(path), first + next);
}

} // namespace
