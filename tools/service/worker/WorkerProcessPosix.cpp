#include "WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ruvposd {
namespace {

std::runtime_error startFailure(const std::filesystem::path& program, int error) {
    return std::runtime_error("cannot start the worker " + program.string() + ": " +
                              std::strerror(error));
}

// Spawns `program worker` with `channel` as its standard input and output.
// Every other descriptor of the service is closed in the child, whether it
// was opened close-on-exec or not, and every signal has its default action
// and is unblocked there: the worker sets its own.
int spawn(const std::filesystem::path& program, int channel) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, channel, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = program.string();
    std::string subcommand = "worker";
    char* argv[] = {path.data(), subcommand.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw startFailure(program, error);
    }
    return pid;
}

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

std::string endOf(int status) {
    if (WIFSIGNALED(status)) {
        return "the worker was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "the worker exited with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

WorkerProcess::WorkerProcess(const std::filesystem::path& program) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw startFailure(program, errno);
    }
    // The child's end must not be one of the numbers it is put on, or the
    // dup2 would leave it close-on-exec.
    int child = ends[1];
    if (child <= STDERR_FILENO) {
        child = ::fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(ends[1]);
    }
    try {
        if (child < 0) {
            throw startFailure(program, errno);
        }
        pid_ = spawn(program, child);
    } catch (...) {
        ::close(ends[0]);
        if (child >= 0) {
            ::close(child);
        }
        throw;
    }
    ::close(child);
    channel_ = ends[0];
    pidfd_ = openPidfd(pid_);
}

WorkerProcess::~WorkerProcess() {
    bool reaped = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reaped = reaped_;
    }
    if (!reaped) {
        kill();
        reap();
    }
    ::close(channel_);
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

bool WorkerProcess::send(const std::string& bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::send(channel_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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

std::size_t WorkerProcess::receive(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(channel_, buffer, size, 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

void WorkerProcess::closeInput() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(channel_, SHUT_WR);
}

bool WorkerProcess::exitedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            // Reaped already, or not ours: either way it is not running.
            return errno != EINTR;
        }
        if (info.si_pid != 0) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (pidfd_ >= 0) {
            pollfd exit{pidfd_, POLLIN, 0};
            ::poll(&exit, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
        }
    }
}

void WorkerProcess::kill() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Until it is reaped the number is still this worker's, a zombie's at
    // worst, never another process's.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
    }
}

std::string WorkerProcess::reap() {
    // Waits without reaping, so that kill() never meets a number reused.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return endOf(status);
}

} // namespace ruvposd
