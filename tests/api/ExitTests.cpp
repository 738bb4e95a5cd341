// A host that ends while one of its threads is in a dialogue (its main
// returns, or it calls exit()) leaves the line as it found it. The tty's
// exclusive mark belongs to the tty: on a line that another program keeps
// open, here the simulator's pty, a mark left behind would refuse every
// later open. The host is the probe (ExitProbe.cpp), in a process of its
// own.
#include "TerminalFixture.h"

#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

// The probe, talked to through its standard input and output.
class Probe {
  public:
    Probe(const char* how, const std::string& port) {
        // The probe's library object and worker thread are left behind by
        // design when it exits: no leak check is to count them.
        std::vector<std::string> variables;
        std::string checker = "ASAN_OPTIONS=detect_leaks=0";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) == 0) {
                checker = std::string(*entry) + ":detect_leaks=0";
            } else {
                variables.emplace_back(*entry);
            }
        }
        variables.push_back(checker);
        std::vector<char*> environment;
        for (std::string& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::string probe = RUVPOS_EXIT_PROBE_PATH;
        std::string library = RUVPOS_LIBRARY_PATH;
        std::string line = port;
        std::string ending = how;
        char* arguments[] = {probe.data(), library.data(), line.data(), ending.data(), nullptr};
        if (posix_spawn(&pid_, probe.c_str(), &actions, nullptr, arguments, environment.data()) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toProbe_ = input[1];
        fromProbe_ = fdopen(output[0], "r");
    }
    ~Probe() {
        if (toProbe_ >= 0) {
            close(toProbe_);
        }
        if (fromProbe_ != nullptr) {
            std::fclose(fromProbe_);
        }
        wait();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return pid_ > 0 && fromProbe_ != nullptr; }

    void tell() { ASSERT_EQ(write(toProbe_, "\n", 1), 1); }

    std::string readLine() {
        char line[64] = {};
        if (std::fgets(line, sizeof line, fromProbe_) == nullptr) {
            return "(nothing)";
        }
        line[std::strcspn(line, "\n")] = '\0';
        return line;
    }

    // Its exit status; -1 when it did not exit by itself.
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            const pid_t waited = waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int toProbe_ = -1;
    FILE* fromProbe_ = nullptr;
};

using ExitDuringDialogue = TerminalFixture;

struct Ending {
    const char* how;
    int status;
};

TEST_F(ExitDuringDialogue, TheHostsExitLeavesNoMarkAndTheNextOpenWorks) {
    const Ending endings[] = {{"return", 0}, {"exit", 3}, {"fork", 0}};
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.how);
        ruvsim::Plan silentAfterApproval;
        silentAfterApproval.faults.push_back(Fault::silence(FaultPoint::AmountRequest));
        terminal.enqueue(silentAfterApproval);
        Probe probe(ending.how, pty.slavePath());
        ASSERT_TRUE(probe.started());
        // The probe's worker now waits, without bound, for the amount
        // request, its port open and marked.
        ASSERT_TRUE(terminal.waitForFault(FaultPoint::AmountRequest));
        ASSERT_EQ(exclusiveMark(pty.slaveFd()), 1);
        probe.tell();
        if (std::string(ending.how) == "fork") {
            ASSERT_EQ(probe.readLine(), "forked");
            // The child's exit is not the dialogue's end.
            EXPECT_EQ(exclusiveMark(pty.slaveFd()), 1);
            probe.tell();
        }
        EXPECT_EQ(probe.wait(), ending.status);
        EXPECT_EQ(exclusiveMark(pty.slaveFd()), 0);
        terminal.sync();
        expectRecovery();
        // Each ending judged by itself.
        ioctl(pty.slaveFd(), TIOCNXCL);
    }
}

} // namespace
