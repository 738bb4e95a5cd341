#include "port_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace ruvsim::detail {

PortWatch::PortWatch(int slaveFd) {
    char path[PATH_MAX];
    const int error = ttyname_r(slaveFd, path, sizeof path);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "ttyname_r");
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    if (inotify_add_watch(fd_, path, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        const int watchError = errno;
        ::close(fd_);
        throw std::system_error(watchError, std::generic_category(), "inotify_add_watch");
    }
}

PortWatch::~PortWatch() {
    ::close(fd_);
}

PortWatch::Event PortWatch::take() {
    Event event = Event::None;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return event;
        for (ssize_t at = 0; at < n;) {
            inotify_event header;
            std::memcpy(&header, events + at, sizeof header);
            if ((header.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0)
                event = Event::Closed;
            else if ((header.mask & IN_OPEN) != 0 && event == Event::Closed)
                event = Event::Reopened;
            at += static_cast<ssize_t>(sizeof header + header.len);
        }
    }
}

} // namespace ruvsim::detail
