/*
 * Relays bytes both ways between the master and a socket pair on a thread of its own, keeping a
 * copy and a time for each byte. run() fills the two records and passed() searches them from the
 * caller's thread, both under mutex_. The thread starts in the constructor and ends when either
 * side closes or fails; the destructor waits for that.
 */
#include "DemoTap.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace ruvcli {
namespace {

// write may take only part of the data, so it repeats until all is out. False means that the
// receiving side is gone.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

LineTap::LineTap(int master) : master_(master) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        // Saved first, since close may change errno. The destructor does not run after a throwing
        // constructor, so the master is closed here.
        const int error = errno;
        ::close(master_);
        throw std::system_error(error, std::generic_category(), "socketpair");
    }
    tapEnd_ = ends[0];
    terminalEnd_ = ends[1];
    // Started last, because run() reads both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

LineTap::~LineTap() {
    // The join comes first: run() still uses both descriptors until it returns.
    thread_.join();
    ::close(tapEnd_);
    ::close(master_);
}

std::optional<LineTap::Clock::time_point> LineTap::passed(const std::string& bytes,
                                                          ruvsim::Side from) {
    std::lock_guard lock(mutex_);
    Direction& d = direction(from);
    const std::size_t at = d.bytes.find(bytes, d.searched);
    if (bytes.empty() || at == std::string::npos)
        return std::nullopt;
    // A match of 5 bytes at 10 moves searched to 15 and returns the time at index 14, its last
    // byte. An empty text is refused above, as it could lead to index -1.
    d.searched = at + bytes.size();
    return d.times[d.searched - 1];
}

// Until either end closes: the terminal's on stop() or on a hang-up, which
// the library's side then sees when the master closes.
void LineTap::run() {
    pollfd ends[2] = {{master_, POLLIN, 0}, {tapEnd_, POLLIN, 0}};
    for (;;) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN, so that a hang-up shows as end of file
            // or an error and ends the loop.
            if (ends[i].revents == 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            {
                // Recorded before being passed on, so bytes that the receiver has are already
                // there for passed() to find.
                std::lock_guard lock(mutex_);
                Direction& d = i == 0 ? fromLibrary_ : fromTerminal_;
                d.bytes.append(buffer, static_cast<std::size_t>(n));
                // Fills only the new entries, which keeps one time per byte; bytes from one read
                // share theirs.
                d.times.resize(d.bytes.size(), Clock::now());
            }
            if (!writeAll(ends[1 - i].fd, buffer, static_cast<std::size_t>(n)))
                return;
        }
    }
}

} // namespace ruvcli
