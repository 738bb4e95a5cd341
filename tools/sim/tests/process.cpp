/*
 * Starts a child program with posix_spawn and collects its output through pipes, with poll()
 * guarding each wait. readLine() takes lines off the front of out_, and finish() appends the rest,
 * so both share that buffer; standard error is read only in finish(). A pid_ of -1 means there is
 * no child to signal or wait for.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ruvsim::test {
namespace {

// A guard against a hanging test, not a time the program must meet.
constexpr int quietLimitMs = 10000;

// False means end of file or a real error; an interrupted read counts as true with nothing added,
// so the caller polls again.
bool readSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

Process::Process(const std::vector<std::string>& argv, Input input, Preload preload) {
    // Close-on-exec keeps these ends out of other children, where a stray copy of a write end
    // would hold back end of file; the dup2 actions give the child its own copies.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::Pipe)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    // rfind from position 0 matches only at the start of the entry, so a value that merely
    // contains the name stays.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (preload == Preload::Kept || std::string_view(*entry).rfind("LD_PRELOAD=", 0) != 0)
            environment.push_back(*entry);
    environment.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment.data()) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        pid_ = -1;
    }
    // The parent must give up the child's ends: while it held a write end itself, finish() would
    // never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
}

Process::~Process() {
    if (pid_ >= 0)
        finish();
    for (const int fd : {in_, outFd_, errFd_})
        if (fd >= 0)
            ::close(fd);
}

std::string Process::readLine() {
    for (;;) {
        // The buffer is searched before reading, as one read may bring several lines: "a\nb\n"
        // returns a and keeps "b\n" for the next call.
        const std::size_t end = out_.find('\n');
        if (end != std::string::npos) {
            const std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            return line;
        }
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, quietLimitMs) != 1 || !readSome(outFd_, out_)) {
            ADD_FAILURE() << "no line on standard output; standard error: " << err_;
            return {};
        }
    }
}

int Process::finish(int signal) {
    // Without this guard, kill() with -1 would signal every process the test may reach.
    if (pid_ >= 0)
        kill(pid_, signal);
    return finish();
}

int Process::finish() {
    if (pid_ < 0)
        return status_;
    ::close(in_);
    in_ = -1;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // Both pipes are drained together, since a child blocked on one full pipe would never close
    // the other; poll() skips an entry whose descriptor is -1.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, quietLimitMs) <= 0) {
            ADD_FAILURE() << "the program did not end";
            // Killed first, so that waitpid() below cannot block.
            kill(pid_, SIGKILL);
            break;
        }
        for (auto& p : fds)
            if (p.revents != 0 && !readSome(p.fd, &p == &fds[0] ? out_ : err_))
                p.fd = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // An exit code of 3 gives 3; death by a signal gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

} // namespace ruvsim::test
