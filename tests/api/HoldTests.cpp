// The library's exclusive hold on a POSIX device. A device that another
// program holds is refused before anything of it changes: its exclusive
// mark and every setting stay as the holder left them, and nothing is
// written. The library's own hold is taken only by its open and given back
// on every path, and the line it opens itself is put in raw mode, as a real
// serial port that starts in cooked mode needs.
#include "BulgarianTexts.h"
#include "Calls.h"
#include "HostLibrary.h"
#include "Interposed.h"
#include "LinePty.h"
#include "Operations.h"
#include "TerminalFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sstream>

// A refused tcsetattr, for the tests of a setting that the device refuses,
// and a refused TIOCEXCL. The test program exports both, so they come before
// the preloaded line-settings shim and the C library for every caller, the
// library included; unarmed, they hand every call on.
namespace {

std::atomic<dev_t> refusingDevice{0};
std::atomic<int> callsBeforeRefusal{0};
std::atomic<dev_t> refusingMark{0};

using IoctlFn = int (*)(int, unsigned long, void*);

IoctlFn nextIoctl() {
    static const IoctlFn next = nextDefinition<IoctlFn>("ioctl");
    return next;
}

// Every TIOCEXCL on the device at `path` fails with EPERM, until
// refuseNoMark.
void refuseMark(const std::string& path) {
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    refusingMark = status.st_rdev;
}

void refuseNoMark() {
    refusingMark = 0;
}

using TcsetattrFn = int (*)(int, int, const termios*);

TcsetattrFn nextTcsetattr() {
    static const TcsetattrFn next = nextDefinition<TcsetattrFn>("tcsetattr");
    return next;
}

// The `n`th tcsetattr from now on the device at `path` fails with EINVAL.
void refuseSetting(const std::string& path, int n) {
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    callsBeforeRefusal = n;
    refusingDevice = status.st_rdev;
}

void refuseNoSetting() {
    refusingDevice = 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    const dev_t device = refusingMark;
    if (request == TIOCEXCL && device != 0 && deviceOf(fd) == device) {
        errno = EPERM;
        return -1;
    }
    return nextIoctl()(fd, request, argument);
}

extern "C" __attribute__((visibility("default"))) int tcsetattr(int fd, int actions,
                                                                const termios* settings) {
    const dev_t device = refusingDevice;
    struct stat status {};
    if (device != 0 && fstat(fd, &status) == 0 && status.st_rdev == device &&
        --callsBeforeRefusal == 0) {
        refusingDevice = 0;
        errno = EINVAL;
        return -1;
    }
    return nextTcsetattr()(fd, actions, settings);
}

namespace {

const std::string openFailed = portOpenFailed();

// The tty's state as the kernel keeps it, read past the line-settings shim.
struct TtyState {
    int exclusive = -1;
    termios settings{};

    static TtyState of(int fd) {
        TtyState state;
        // Compared byte for byte: the padding too must start the same.
        std::memset(&state.settings, 0, sizeof state.settings);
        state.exclusive = exclusiveMark(fd);
        EXPECT_EQ(ioctl(fd, TCGETS, &state.settings), 0);
        return state;
    }
    bool operator==(const TtyState& other) const {
        return exclusive == other.exclusive &&
               std::memcmp(&settings, &other.settings, sizeof settings) == 0;
    }
};

std::ostream& operator<<(std::ostream& out, const TtyState& s) {
    return out << "[exclusive " << s.exclusive << ", iflag " << s.settings.c_iflag << ", oflag "
               << s.settings.c_oflag << ", cflag " << s.settings.c_cflag << ", lflag "
               << s.settings.c_lflag << "]";
}

// A tty after boot: canonical input with echo and signals, CR/NL
// translation, output processing and software flow control.
termios cooked(int fd) {
    termios t{};
    EXPECT_EQ(ioctl(fd, TCGETS, &t), 0);
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

void makeCooked(int fd) {
    const termios t = cooked(fd);
    ASSERT_EQ(ioctl(fd, TCSETS, &t), 0);
}

// Descriptors of this process open on the device at `path`.
int descriptorsOf(const std::string& path) {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) {
            ++count;
        }
    }
    closedir(fds);
    return count;
}

enum class Holding { Lock, Mark, Both };

const char* holdingName(Holding h) {
    switch (h) {
    case Holding::Lock:
        return "flock";
    case Holding::Mark:
        return "TIOCEXCL";
    case Holding::Both:
        return "flock and TIOCEXCL";
    }
    return "?";
}

// Another program that holds the device as `how` says, with its own cooked
// settings, until it is ended. The exclusive mark belongs to the tty and
// outlives the holder's close while the test keeps its own descriptor, so
// the holder clears its mark when it lets go, as a program that set it does.
class Holder {
  public:
    Holder(const std::string& path, Holding how) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool ok = fd >= 0;
            if (ok && how != Holding::Mark) {
                ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
            }
            if (ok && how != Holding::Lock) {
                ok = ioctl(fd, TIOCEXCL) == 0;
            }
            if (ok) {
                const termios t = cooked(fd);
                ok = ioctl(fd, TCSETS, &t) == 0;
            }
            const char status = ok ? 'y' : 'n';
            (void)!write(ready[1], &status, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1);
            if (how != Holding::Lock) {
                ioctl(fd, TIOCNXCL);
            }
            // No exit handlers: the parent's tests are not this process's.
            kill(getpid(), SIGKILL);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char status = 0;
        ready_ = read(ready[0], &status, 1) == 1 && status == 'y';
        close(ready[0]);
    }
    ~Holder() {
        close(release_);
        waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// What a refused testConnection and a refused functionOne reported.
struct Refusals {
    Call test;
    Call one;
};

Refusals callBoth() {
    HostLibrary& lib = HostLibrary::instance();
    Refusals r;
    {
        Recorder recorder(r.test);
        r.test.result = lib.test(Recorder::onError());
    }
    r.one = run(operation("functionOne"));
    return r;
}

std::string serialise(const Call& call) {
    std::ostringstream out;
    out << call.result << '\n' << call.resultCalls << '\n' << call.errors.size() << '\n';
    for (const std::string& e : call.errors) {
        out << e << '\n';
    }
    return out.str();
}

// The same calls made by a process of an unprivileged user (nobody), which
// the kernel refuses to open a tty marked exclusive at all.
std::string callBothUnprivileged() {
    int result[2];
    if (pipe(result) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        std::string text = "cannot drop privileges";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const Refusals r = callBoth();
            text = serialise(r.test) + serialise(r.one);
        }
        (void)!write(result[1], text.data(), text.size());
        close(result[1]);
        // No exit handlers: the parent's tests are not this process's.
        kill(getpid(), SIGKILL);
    }
    close(result[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(result[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(result[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

class Hold : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(lib.init(0, pty.path().c_str(), 1, 1, nullptr), 1);
        // The unprivileged caller must be able to open the device at all.
        ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
    }
    void TearDown() override {
        refuseNoSetting();
        refuseNoMark();
        lib.deinit();
    }

    Call testConnection() {
        Call call;
        Recorder recorder(call);
        call.result = lib.test(Recorder::onError());
        return call;
    }

    void expectRefused(const Call& call) {
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.errors, std::vector<std::string>{openFailed});
        EXPECT_EQ(call.resultCalls, 0);
    }

    // Released on every path: not marked, lockable, no descriptor left.
    void expectReleased() {
        EXPECT_EQ(exclusiveMark(pty.slaveFd()), 0);
        EXPECT_TRUE(pty.lockable());
        EXPECT_EQ(descriptorsOf(pty.path()), 1); // the test's own
    }

    LinePty pty;
    HostLibrary& lib = HostLibrary::instance();
};

TEST_F(Hold, RefusedOpenLeavesTheHoldersDeviceAsItWas) {
    const bool root = geteuid() == 0;
    for (const Holding how : {Holding::Lock, Holding::Mark, Holding::Both}) {
        SCOPED_TRACE(holdingName(how));
        {
            Holder holder(pty.path(), how);
            ASSERT_TRUE(holder.ready());
            const TtyState before = TtyState::of(pty.slaveFd());
            EXPECT_EQ(before.exclusive, how == Holding::Lock ? 0 : 1);

            const Refusals r = callBoth();
            expectRefused(r.test);
            expectRefused(r.one);
            EXPECT_EQ(hex(pty.drain()), "");
            EXPECT_EQ(TtyState::of(pty.slaveFd()), before);

            if (root) {
                const std::string expected = serialise(r.test) + serialise(r.one);
                EXPECT_EQ(callBothUnprivileged(), expected) << "as nobody";
                EXPECT_EQ(hex(pty.drain()), "");
                EXPECT_EQ(TtyState::of(pty.slaveFd()), before) << "as nobody";
            }
        }
        // Once the holder is gone, the device is the library's again.
        EXPECT_EQ(testConnection().result, 1);
        expectReleased();
    }
}

// A host whose standard input is closed: the library's descriptor of the
// device is number 0. Refused, it is closed all the same.
TEST_F(Hold, RefusedOpenOnDescriptorZeroClosesIt) {
    // The first port makes the I/O context's own descriptors, which would
    // take 0 first.
    ASSERT_EQ(testConnection().result, 1);
    for (const Holding how : {Holding::Lock, Holding::Mark, Holding::Both}) {
        SCOPED_TRACE(holdingName(how));
        Holder holder(pty.path(), how);
        ASSERT_TRUE(holder.ready());
        const TtyState before = TtyState::of(pty.slaveFd());
        const int input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        close(STDIN_FILENO);
        const Call test = testConnection();
        const Call one = run(operation("functionOne"));
        const bool zeroLeftOpen = fcntl(STDIN_FILENO, F_GETFD) != -1;
        if (input >= 0) {
            dup2(input, STDIN_FILENO);
            close(input);
        }
        expectRefused(test);
        expectRefused(one);
        EXPECT_FALSE(zeroLeftOpen);
        EXPECT_EQ(descriptorsOf(pty.path()), 1); // the test's own
        // The holder's lock, mark and settings as it left them.
        if (how != Holding::Mark) {
            EXPECT_FALSE(pty.lockable());
        }
        EXPECT_EQ(TtyState::of(pty.slaveFd()), before);
        EXPECT_EQ(hex(pty.drain()), "");
    }
}

TEST_F(Hold, OwnHoldIsGivenBackAfterEveryCall) {
    for (int i = 0; i < 3; ++i) {
        const Call call = testConnection();
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.callbacks(), 0);
        expectReleased();
    }
}

TEST_F(Hold, RefusedSettingLeavesNoDescriptorAndNoMark) {
    // Raw mode first, then baud rate, character size, parity, stop bits.
    for (int refused = 1; refused <= 5; ++refused) {
        SCOPED_TRACE("tcsetattr number " + std::to_string(refused) + " refused");
        refuseSetting(pty.path(), refused);
        expectRefused(testConnection());
        expectReleased();

        refuseSetting(pty.path(), refused);
        const Call one = run(operation("functionOne"));
        expectRefused(one);
        EXPECT_EQ(hex(pty.drain()), "");
        expectReleased();
    }
    refuseNoSetting();
    EXPECT_EQ(testConnection().result, 1);
    expectReleased();
}

TEST_F(Hold, RefusedExclusiveMarkFailsTheOpen) {
    refuseMark(pty.path());
    expectRefused(testConnection());
    expectReleased();
    const Call one = run(operation("functionOne"));
    expectRefused(one);
    EXPECT_EQ(hex(pty.drain()), "");
    expectReleased();
    refuseNoMark();
    EXPECT_EQ(testConnection().result, 1);
    expectReleased();
}

TEST_F(Hold, DeviceThatStartsCookedIsPutInRawMode) {
    makeCooked(pty.slaveFd());
    ASSERT_EQ(testConnection().result, 1);
    termios t{};
    ASSERT_EQ(ioctl(pty.slaveFd(), TCGETS, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(pty.settings(), "1200 7E2 no flow control");
}

using CookedLine = TerminalFixture;

TEST_F(CookedLine, DialogueOnADeviceThatStartsCookedCompletes) {
    for (const Operation& op : operations()) {
        // In cooked mode the library's reads would wait for a newline and
        // its bytes would be echoed.
        makeCooked(pty.slaveFd());
        const Outcome outcome = exchange(op);
        expectSuccess(outcome.call, op, op.replyTexts);
        EXPECT_EQ(hex(outcome.dialogue.received), hex(wholeDialogue(op))) << op.name;
        EXPECT_EQ(outcome.dialogue.problems, std::vector<std::string>{}) << op.name;
    }
}

} // namespace
