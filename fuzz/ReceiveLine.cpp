#include "ReceiveLine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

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

} // namespace

void ReceiveLine::send(const std::string& bytes) {
    if (::write(pty_.masterFd(), bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    // The pty hands written bytes to the other side from a kernel worker.
    while (queued(pty_.slaveFd()) < static_cast<int>(bytes.size())) {
        ::sched_yield();
    }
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
