/*
 * Waits on the line together with two other descriptors: the wake-up pipe, which ends an operation
 * for good, and the watched descriptor, which only interrupts it. Unpaced writes go out in one go
 * through writeNow. Paced ones send a character at a time and wait out its time in pauseWatching,
 * with busyUntil_ carrying an unfinished character's time over to the next call.
 */
#include "line.hpp"

#include "ruvsim/line_end.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace ruvsim::detail {
namespace {

// Splits off whole seconds because tv_nsec must stay below one second: 1.5 s becomes {1,
// 500000000}.
timespec toTimespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

} // namespace

Line::Line(int fd, bool paced) : fd_(fd), paced_(paced) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
}

// Closes only the pipe; the line's descriptor belongs to the caller.
Line::~Line() {
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

// Nothing reads this byte back, so the pipe stays readable and later waits end at once too.
void Line::wake() {
    const char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
}

Line::Wait Line::waitReadable() {
    // A negative descriptor is left out of the poll.
    std::array<pollfd, 3> fds{{{wakeRead_, POLLIN, 0}, {watched_, POLLIN, 0}, {fd_, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Woken;
        }
        // The order sets the priority: a wake-up beats the watched descriptor, which beats the
        // line's input. Testing for any revents lets a hang-up or error on the line return as
        // Readable, so that the following read finds it.
        if (fds[0].revents != 0)
            return Wait::Woken;
        if (fds[1].revents != 0)
            return Wait::Watched;
        if (fds[2].revents != 0)
            return Wait::Readable;
    }
}

Line::Wait Line::pauseWatching(std::chrono::nanoseconds duration) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps signals from stretching the pause, as each retry waits only for what
    // is left.
    const auto deadline = Clock::now() + duration;
    std::array<pollfd, 2> fds{{{wakeRead_, POLLIN, 0}, {watched_, POLLIN, 0}}};
    for (;;) {
        const auto left = deadline - Clock::now();
        // A paced write that runs late passes a negative duration; ppoll would reject that, and
        // the error would look like a wake-up.
        const timespec timeout = toTimespec(left < left.zero() ? left.zero() : left);
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        // Readable stands for "the time ran out" here, as the line itself is not polled.
        if (ready == 0)
            return Wait::Readable;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            return Wait::Woken;
        return Wait::Watched;
    }
}

bool Line::pause(std::chrono::nanoseconds duration) {
    const int watched = watched_;
    // With -1 poll skips the watched descriptor, so only a wake-up can cut this pause short.
    watched_ = -1;
    const Wait wait = pauseWatching(duration);
    watched_ = watched;
    return wait != Wait::Woken;
}

bool Line::writeNow(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return false;
            // Reached when a non-blocking line is full: waits for room, but gives up on a wake-up.
            std::array<pollfd, 2> fds{{{fd_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents != 0)
                return false;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::size_t> Line::write(std::string_view bytes) {
    if (!paced_) {
        if (!writeNow(bytes))
            return std::nullopt;
        return bytes.size();
    }
    using Clock = std::chrono::steady_clock;
    // A write that the watch cut short left its last character's time to
    // run: the next character waits for it. Once that has run, the watch is
    // not asked again, so that a stream of its news cannot hold the line.
    if (Clock::now() < busyUntil_) {
        const Wait busy = pauseWatching(busyUntil_ - Clock::now());
        if (busy == Wait::Woken)
            return std::nullopt;
        if (busy == Wait::Watched)
            return 0;
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!writeNow(bytes.substr(i, 1)))
            return std::nullopt;
        // Counted from the start and not from the last wait, so small delays do not add up over a
        // long write.
        busyUntil_ = start + characterTime * static_cast<long>(i + 1);
        const Wait wait = pauseWatching(busyUntil_ - Clock::now());
        if (wait == Wait::Woken)
            return std::nullopt;
        // Character i is already sent and counts as written; busyUntil_ makes the next call wait
        // out its time.
        if (wait == Wait::Watched)
            return i + 1;
    }
    return bytes.size();
}

} // namespace ruvsim::detail
