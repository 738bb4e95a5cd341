#include "ReceiveLine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The library writes frames of printable text, their check bytes (the XOR of
// 7-bit characters) and ACK: never this byte.
constexpr char marker = '\xFF';

int queued(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) {
        std::abort();
    }
    return count;
}

using TcflushFn = int (*)(int, int);

TcflushFn nextTcflush() {
    static const TcflushFn next = [] {
        TcflushFn found = nullptr;
        void* symbol = ::dlsym(RTLD_NEXT, "tcflush");
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    return next;
}

dev_t deviceOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_rdev : 0;
}

void send(int master, int slave, const std::string& bytes) {
    if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    // The pty hands written bytes to the other side from a kernel worker.
    while (queued(slave) < static_cast<int>(bytes.size())) {
        ::sched_yield();
    }
}

// What the next input flush of the line lets in. The fuzz target runs one
// dialogue at a time on one thread.
struct Pending {
    int master = -1;
    int slave = -1;
    std::string bytes;
};
Pending pending;

} // namespace

// The library discards the line's input when it opens the port; the
// terminal's bytes come after that, as a terminal's answer does.
extern "C" int tcflush(int fd, int queue) {
    const int result = nextTcflush()(fd, queue);
    if (pending.slave >= 0 && deviceOf(fd) == deviceOf(pending.slave)) {
        const Pending now = std::exchange(pending, Pending{});
        send(now.master, now.slave, now.bytes);
    }
    return result;
}

void ReceiveLine::sendAtOpen(const std::string& bytes) {
    pending = Pending{pty_.masterFd(), pty_.slaveFd(), bytes};
}

std::size_t ReceiveLine::unread() const {
    return static_cast<std::size_t>(queued(pty_.slaveFd()));
}

void ReceiveLine::discardUnread() {
    if (::tcflush(pty_.slaveFd(), TCIFLUSH) != 0) {
        std::abort();
    }
}

std::string ReceiveLine::written() {
    if (::write(pty_.slaveFd(), &marker, 1) != 1) {
        std::abort();
    }
    std::string bytes;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(pty_.masterFd(), chunk, sizeof chunk);
        if (got <= 0) {
            std::abort();
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.back() == marker) {
            bytes.pop_back();
            return bytes;
        }
    }
}

bool ReceiveLine::deviceFree() const {
    const int fd = ::open(device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    ::close(fd);
    return fd;
}
