/*
 * Runs the simulated terminal as a child process joined by two pipes: control_ feeds its standard
 * input and reports_ reads its standard output. The constructor spawns it and waits for the line
 * that names the device; nextReport() then hands out further lines one by one. finish() closes
 * control_, which tells the child to end, reads the remaining reports and reaps the process. It
 * works once per object, and the destructor calls it if nobody has.
 */
#include "TerminalProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {
namespace {

const char* modeName(Line line) {
    switch (line) {
    case Line::Unpaced:
        return "unpaced";
    case Line::Paced:
        return "paced";
    case Line::SilentReply:
        return "silent-reply";
    }
    return "";
}

// The terminal needs neither the line-settings shim nor the I/O counter of
// the bench process: it sets up its pty as a pty.
std::vector<char*> environmentWithoutPreload() {
    // The pointers are borrowed from environ, so the vector is for immediate use in the spawn.
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
            variables.push_back(*variable);
        }
    }
    // posix_spawn finds the end of the environment by this null pointer.
    variables.push_back(nullptr);
    return variables;
}

std::runtime_error systemFailure(const char* what, int error) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

} // namespace

TerminalProcess::TerminalProcess(Line line) {
    int control[2];
    int reports[2];
    if (pipe2(control, O_CLOEXEC) != 0) {
        throw systemFailure("pipe2", errno);
    }
    if (pipe2(reports, O_CLOEXEC) != 0) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        ::close(control[0]);
        ::close(control[1]);
        throw systemFailure("pipe2", error);
    }
    // dup2 leaves the new descriptors open across exec; the pipes' own
    // descriptors close there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reports[1], STDOUT_FILENO);
    std::string program = RUVPOS_BENCH_TERMINAL;
    std::string mode = modeName(line);
    std::string bench = std::to_string(getpid());
    char* arguments[] = {program.data(), mode.data(), bench.data(), nullptr};
    auto environment = environmentWithoutPreload();
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environment.data());
    // With the spawn done, the child's pipe ends are closed here too. If this process kept
    // reports[1] open, nextReport() would never see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(control[0]);
    ::close(reports[1]);
    // posix_spawn returns the error number itself, hence no errno here.
    if (spawned != 0) {
        pid_ = -1;
        ::close(control[1]);
        ::close(reports[0]);
        throw systemFailure(program.c_str(), spawned);
    }
    control_ = control[1];
    reports_ = fdopen(reports[0], "r");
    const std::string first = nextReport();
    const std::string prefix = "device ";
    if (first.compare(0, prefix.size(), prefix) != 0) {
        // The destructor does not run for a constructor that throws, so the child is reaped here.
        // If it failed or left no summary, the exception from finish() is the one the caller gets.
        finish();
        throw std::runtime_error("the terminal did not start");
    }
    device_ = first.substr(prefix.size());
}

TerminalProcess::~TerminalProcess() {
    if (pid_ < 0) {
        return;
    }
    try {
        finish();
    } catch (const std::exception&) {
        // A destructor has nobody to tell; finish() is the checked way out.
    }
}

std::string TerminalProcess::nextReport() {
    char line[512];
    // An empty result stands for end of file or a closed stream. A line longer than 511 characters
    // arrives in pieces.
    if (reports_ == nullptr || std::fgets(line, sizeof line, reports_) == nullptr) {
        return {};
    }
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

TerminalSummary TerminalProcess::finish() {
    if (pid_ < 0) {
        throw std::logic_error("the terminal process has finished already");
    }
    ::close(control_);
    control_ = -1;
    TerminalSummary summary;
    bool summarised = false;
    // Reading to the end comes before waitpid, so the child cannot block on a full pipe. Reports
    // of other kinds, such as unread "idle" lines, are dropped.
    for (std::string line = nextReport(); !line.empty(); line = nextReport()) {
        const std::string problem = "problem ";
        if (std::sscanf(line.c_str(), "summary %lu %lu %lu %lu", &summary.dialogues,
                        &summary.complete, &summary.problems, &summary.bytes) == 4) {
            summarised = true;
        } else if (line.compare(0, problem.size(), problem) == 0) {
            summary.problemTexts.push_back(line.substr(problem.size()));
        }
    }
    if (reports_ != nullptr) {
        std::fclose(reports_);
        reports_ = nullptr;
    }
    int status = 0;
    // A signal can interrupt the wait; only then is it repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Set before the check below can throw, so that the destructor does not finish a second time.
    pid_ = -1;
    if (!summarised || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the terminal process failed");
    }
    return summary;
}

} // namespace bench
