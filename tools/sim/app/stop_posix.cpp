#include "stop.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

bool inputCanEnd() {
    struct stat input {};
    return isatty(STDIN_FILENO) == 1 ||
           (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode));
}

} // namespace

struct StopRequest::Impl {
    int signals = -1;
    bool watchInput = false;
};

StopRequest::StopRequest(bool watchInput) : impl_(std::make_unique<Impl>()) {
    impl_->watchInput = watchInput && inputCanEnd();
    // Blocked, so that the signals arrive only through the descriptor. A
    // shell starts background jobs with SIGINT ignored, and an ignored
    // signal never reaches the descriptor: take the default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    impl_->signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (impl_->signals < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

StopRequest::~StopRequest() {
    ::close(impl_->signals);
}

bool StopRequest::wait(std::chrono::milliseconds limit) {
    pollfd fds[2] = {{impl_->signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = ::poll(fds, impl_->watchInput ? 2 : 1, static_cast<int>(limit.count()));
    if (ready < 0)
        return errno != EINTR;
    if (fds[0].revents != 0)
        return true;
    if (impl_->watchInput && fds[1].revents != 0) {
        char discard[256];
        return ::read(STDIN_FILENO, discard, sizeof discard) <= 0;
    }
    return false;
}
