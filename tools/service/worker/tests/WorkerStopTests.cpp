// Stopping a call: abandon() during each of the terminal's silences, a
// worker killed, the service killed, the DialogueWorker destroyed. Each
// leaves the port free and unmarked (but a killed worker, which cannot
// clear its mark), no process unreaped and no descriptor behind.
#include "WorkerFixture.h"

#include "ruvsim/fault.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

extern char** environ;

using ruvposd::DialogueEnd;
using ruvposd::DialogueJob;

namespace {

ruvsim::Plan faultPlan(const char* fault) {
    ruvsim::Plan plan;
    plan.faults.push_back(*ruvsim::parseFault(fault));
    return plan;
}

const DialogueJob payment{"functionOne", {1500}};

// Whether `pid`, a child of this process, ends within 30 s; its status.
bool endsWithin(pid_t pid, int& status) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    pollfd exit{pidfd, POLLIN, 0};
    const bool ended = ::poll(&exit, 1, 30000) == 1;
    ::close(pidfd);
    return ended && ::waitpid(pid, &status, 0) == pid;
}

} // namespace

// Every wait after the terminal's first answer is unbounded: abandon()
// ends it at once, the listener hears Lost before it returns, the port is
// free and unmarked, and the next call pays in a new worker.
TEST_F(WorkerTest, AbandonEndsEachSilenceAndTheNextCallPays) {
    const struct {
        const char* fault;
        std::size_t heard;
    } cases[] = {{"request:silence", 1}, {"answer:silence", 3}, {"reply:silence", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        terminal->enqueue(faultPlan(c.fault));
        Recorder recorder;
        worker->run(payment, recorder);
        ASSERT_TRUE(recorder.waitForSteps(c.heard));
        const std::vector<pid_t> running = childrenOf(::getpid());
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(mark(), 1);
        worker->abandon();
        const std::vector<DialogueEnd> ends = recorder.ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].kind, DialogueEnd::Kind::Lost);
        EXPECT_EQ(ends[0].detail, "abandoned");
        EXPECT_EQ(recorder.steps().size(), c.heard);
        EXPECT_TRUE(portIsFree());
        // Reaped: no longer a child of ours, not even a zombie.
        EXPECT_EQ(::waitpid(running[0], nullptr, WNOHANG), -1);
        terminal->sync();
        EXPECT_EQ(exchange(payment).end.kind, DialogueEnd::Kind::Result);
        EXPECT_NE(childrenOf(::getpid()), running);
        worker->abandon();
    }
}

TEST_F(WorkerTest, AWorkerKilledMidDialogueEndsTheCallAsLost) {
    terminal->enqueue(faultPlan("reply:silence"));
    Recorder recorder;
    worker->run(payment, recorder);
    ASSERT_TRUE(recorder.waitForSteps(4));
    const std::vector<pid_t> running = childrenOf(::getpid());
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(::kill(running[0], SIGKILL), 0);
    const DialogueEnd end = recorder.waitForEnd();
    EXPECT_EQ(end.kind, DialogueEnd::Kind::Lost);
    EXPECT_EQ(end.detail, "the worker was killed by signal 9");
    EXPECT_EQ(::waitpid(running[0], nullptr, WNOHANG), -1);
    // The killed worker could not clear its mark; a real port loses it
    // with its last close, this pty is held open by the terminal.
    ::ioctl(pty.slaveFd(), TIOCNXCL);
    terminal->sync();
    EXPECT_EQ(exchange(payment).end.kind, DialogueEnd::Kind::Result);
    EXPECT_EQ(recorder.ends().size(), 1u);
}

// The DialogueWorker destroyed mid-dialogue stops its worker as abandon()
// does: one Lost, before the destructor returns, and the port unmarked.
TEST_F(WorkerTest, DestroyingTheWorkerMidDialogueAbandonsTheCall) {
    terminal->enqueue(faultPlan("reply:silence"));
    Recorder recorder;
    worker->run(payment, recorder);
    ASSERT_TRUE(recorder.waitForSteps(4));
    worker.reset();
    const std::vector<DialogueEnd> ends = recorder.ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].detail, "abandoned");
    EXPECT_TRUE(portIsFree());
    EXPECT_EQ(childrenOf(::getpid()), std::vector<pid_t>{});
}

// One worker serves call after call; abandon() with no call is nothing.
TEST_F(WorkerTest, OneWorkerServesConsecutiveCalls) {
    ASSERT_EQ(exchange(payment).end.kind, DialogueEnd::Kind::Result);
    const std::vector<pid_t> first = childrenOf(::getpid());
    worker->abandon();
    ASSERT_EQ(exchange(payment).end.kind, DialogueEnd::Kind::Result);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(childrenOf(::getpid()), first);
}

// The service killed mid-dialogue (kill -9): its worker's input ends, and
// the worker exits through exit(), which clears the port's mark.
TEST_F(WorkerTest, AWorkerWhoseServiceIsKilledExitsAndUnmarksThePort) {
    // The orphaned worker comes to this process, which can then reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    worker.reset();
    terminal->enqueue(faultPlan("reply:silence"));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = testProgram().string();
    std::string subcommand = "service";
    std::string port = pty.slavePath();
    char* argv[] = {const_cast<char*>(program.c_str()), subcommand.data(), port.data(), nullptr};
    pid_t service = -1;
    ASSERT_EQ(posix_spawn(&service, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Until the terminal has acknowledged the amount message.
    std::FILE* heard = ::fdopen(out[0], "r");
    char line[64];
    int acknowledged = 0;
    while (acknowledged < 2 && std::fgets(line, sizeof line, heard) != nullptr) {
        acknowledged += std::string(line).rfind("acknowledged", 0) == 0 ? 1 : 0;
    }
    std::fclose(heard);
    ASSERT_EQ(acknowledged, 2);
    const std::vector<pid_t> workers = childrenOf(service);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(mark(), 1);
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(service, &status, 0), service);
    ASSERT_TRUE(endsWithin(workers[0], status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(portIsFree());
}

// The worker holds its channel and nothing else of the service's: not a
// descriptor the service left inheritable, not the service's end of the
// channel; and no other child of the service gets the channel.
TEST_F(WorkerTest, NoDescriptorOfTheServiceReachesTheWorkerOrItsChannelAnotherChild) {
    worker.reset();
    const int probe = ::memfd_create("left-inheritable", 0);
    ASSERT_GE(probe, 0);
    worker = std::make_unique<ruvposd::DialogueWorker>(
        testProgram(), ruvposd::LineSettings{pty.slavePath(), 1, 1});
    ASSERT_EQ(exchange({"testConnection", {}}).end.kind, DialogueEnd::Kind::Result);
    const std::vector<pid_t> workers = childrenOf(::getpid());
    ASSERT_EQ(workers.size(), 1u);
    std::set<std::string> sockets;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(workers[0]) + "/fd")) {
        const std::string target = std::filesystem::read_symlink(fd.path()).string();
        EXPECT_EQ(target.find("left-inheritable"), std::string::npos) << target;
        if (target.rfind("socket:", 0) == 0) {
            sockets.insert(target);
        }
    }
    EXPECT_EQ(sockets.size(), 1u);
    ::close(probe);
    // Another child of the service: a shell that lists its descriptors.
    const WithoutShim systemPrograms;
    std::FILE* shell = ::popen("for fd in /proc/$$/fd/*; do readlink $fd; done", "r");
    ASSERT_NE(shell, nullptr);
    char line[256];
    std::string listed;
    while (std::fgets(line, sizeof line, shell) != nullptr) {
        listed += line;
    }
    ::pclose(shell);
    EXPECT_NE(listed, "");
    EXPECT_EQ(listed.find("socket:"), std::string::npos) << listed;
}

// A worker that does not exit when its input ends is killed after a grace:
// abandon() still ends the call, and leaves no process behind.
TEST_F(WorkerTest, AbandonKillsAWorkerThatDoesNotExitWhenTold) {
    const std::filesystem::path deaf =
        std::filesystem::path(::testing::TempDir()) / ("deaf-worker-" + std::to_string(::getpid()));
    // Deaf once: the worker started ahead after it exits at once.
    const std::string once = deaf.string() + ".started";
    {
        std::ofstream script(deaf);
        script << "#!/bin/sh\n[ -e " << once << " ] && exit 0\n: > " << once
               << "\nexec sleep 600\n";
    }
    std::filesystem::permissions(deaf, std::filesystem::perms::owner_all);
    worker.reset();
    const WithoutShim systemPrograms;
    worker = std::make_unique<ruvposd::DialogueWorker>(
        deaf, ruvposd::LineSettings{pty.slavePath(), 1, 1});
    Recorder recorder;
    worker->run(payment, recorder);
    const std::vector<pid_t> running = childrenOf(::getpid());
    worker->abandon();
    std::filesystem::remove(deaf);
    std::filesystem::remove(once);
    const std::vector<DialogueEnd> ends = recorder.ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].detail, "abandoned");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(::waitpid(running[0], nullptr, WNOHANG), -1);
}
