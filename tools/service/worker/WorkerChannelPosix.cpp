#include "WorkerChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ruvposd {
namespace {

int input = -1;
int output = -1;
int hangUp = -1; // a signalfd of SIGHUP, the signal of the service's death

// A private copy of `fd`, and /dev/null (input) or standard error (output)
// in its place.
int takeOver(int fd, bool isInput) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int stand = isInput ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : STDERR_FILENO;
    if (copy < 0 || stand < 0 || ::dup2(stand, fd) < 0) {
        std::_Exit(EXIT_FAILURE);
    }
    if (isInput) {
        ::close(stand);
    }
    return copy;
}

} // namespace

void openChannel() {
    input = takeOver(STDIN_FILENO, true);
    output = takeOver(STDOUT_FILENO, false);
    // A write to a service that is gone fails; it does not kill.
    ::signal(SIGPIPE, SIG_IGN);
    // The service stops its worker itself, after the dialogue; a Ctrl+C or
    // a service manager's stop sent to the whole group must not cut it.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // The service's death, as a signal that the input's thread reads, so
    // that the worker exits through exit() and clears its port's mark. The
    // end of the input says the same; this is for a worker whose input
    // another process holds open by mistake.
    sigset_t hangUpOnly;
    sigemptyset(&hangUpOnly);
    sigaddset(&hangUpOnly, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hangUpOnly, nullptr);
    hangUp = ::signalfd(-1, &hangUpOnly, SFD_CLOEXEC);
    // A service that died before this line has closed the input already.
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (hangUp < 0) {
        std::_Exit(EXIT_FAILURE);
    }
}

std::size_t readChannel(char* buffer, std::size_t size) {
    for (;;) {
        pollfd watched[] = {{input, POLLIN, 0}, {hangUp, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (watched[1].revents != 0) {
            return 0;
        }
        const ssize_t got = ::read(input, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            return 0;
        }
    }
}

bool writeChannel(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(output, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace ruvposd
