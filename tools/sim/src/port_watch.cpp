#include "port_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace ruvsim::detail {
namespace {

constexpr std::uint32_t openAndClose = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

bool isNumber(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The descriptors open on the device at `path`: those of every process this
// user may look into, but for `ownFd` of this one. Each descriptor's link is
// read, never followed, so that a descriptor on a hung network or FUSE file
// blocks nothing.
unsigned holdersOf(const std::string& path, int ownFd) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return 0;
    const pid_t self = getpid();
    unsigned holders = 0;
    while (const dirent* process = readdir(processes)) {
        if (!isNumber(process->d_name))
            continue;
        DIR* fds = opendir(("/proc/" + std::string(process->d_name) + "/fd").c_str());
        if (fds == nullptr)
            continue;
        const bool mine = std::atoi(process->d_name) == self;
        while (const dirent* fd = readdir(fds)) {
            if (!isNumber(fd->d_name) || (mine && std::atoi(fd->d_name) == ownFd))
                continue;
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target);
            if (n >= 0 &&
                path.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0)
                ++holders;
        }
        closedir(fds);
    }
    closedir(processes);
    return holders;
}

} // namespace

PortWatch::PortWatch(int slaveFd) : own_(slaveFd) {
    char path[PATH_MAX];
    const int error = ttyname_r(slaveFd, path, sizeof path);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "ttyname_r");
    path_ = path;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    const std::string directory = path_.substr(0, path_.rfind('/'));
    device_ = inotify_add_watch(fd_, path, openAndClose);
    if (device_ < 0 || inotify_add_watch(fd_, directory.c_str(), openAndClose | IN_ONLYDIR) < 0) {
        const int watchError = errno;
        ::close(fd_);
        throw std::system_error(watchError, std::generic_category(), "inotify_add_watch");
    }
}

PortWatch::~PortWatch() {
    ::close(fd_);
}

PortWatch::Event PortWatch::take() {
    bool emptied = false;  // the count went down to nobody
    bool reopened = false; // and an open came after that
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            inotify_event header;
            std::memcpy(&header, events + at, sizeof header);
            at += static_cast<ssize_t>(sizeof header + header.len);
            if ((header.mask & IN_Q_OVERFLOW) != 0) {
                // The count is lost with the events: who holds the device
                // now says where it stands.
                openers_ = holdersOf(path_, own_);
                emptied = emptied || openers_ == 0;
                reopened = false;
            } else if (header.wd != device_) {
                // The directory's copy of the event, which only keeps two
                // of the device's own events from following each other.
            } else if ((header.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
                if (openers_ > 0)
                    --openers_;
                if (openers_ == 0) {
                    emptied = true;
                    reopened = false;
                }
            } else if ((header.mask & IN_OPEN) != 0) {
                ++openers_;
                reopened = emptied;
            }
        }
    }
    if (!emptied)
        return Event::None;
    return reopened ? Event::Reopened : Event::Closed;
}

} // namespace ruvsim::detail
