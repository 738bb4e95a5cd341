// initlibrary, deinitlibrary and testConnection, and what every export does
// without a current object.
#include "BulgarianTexts.h"
#include "Calls.h"
#include "HostLibrary.h"
#include "LinePty.h"
#include "OpenDescriptors.h"
#include "Operations.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const std::string openFailed = portOpenFailed();

class Lifecycle : public ::testing::Test {
  protected:
    void TearDown() override { lib.deinit(); }

    Call initialise(const char* port, int ecr = 1, int op = 1) {
        Call call;
        Recorder recorder(call);
        call.result = lib.init(0, port, ecr, op, Recorder::onError());
        return call;
    }

    Call testConnection() {
        Call call;
        Recorder recorder(call);
        call.result = lib.test(Recorder::onError());
        return call;
    }

    HostLibrary& lib = HostLibrary::instance();
};

TEST_F(Lifecycle, EveryOperationWithoutInitialisationReportsIt) {
    const std::vector<std::string> notInitialised = {"The library is not initialized!"};
    for (int round = 0; round < 2; ++round) {
        // Before any initlibrary, and again after a deinitlibrary.
        for (const Operation& op : operations()) {
            const Call call = run(op);
            EXPECT_EQ(call.result, 0) << op.name;
            EXPECT_EQ(call.errors, notInitialised) << op.name;
            EXPECT_EQ(call.resultCalls, 0) << op.name;
        }
        const Call test = testConnection();
        EXPECT_EQ(test.result, 0);
        EXPECT_EQ(test.errors, notInitialised);
        ASSERT_EQ(initialise("/dev/null").result, 1);
        EXPECT_EQ(lib.deinit(), 1);
    }
}

TEST_F(Lifecycle, DeinitWithoutObjectSucceedsTwice) {
    EXPECT_EQ(lib.deinit(), 1);
    EXPECT_EQ(lib.deinit(), 1);
}

TEST_F(Lifecycle, MissingPortNameIsRefused) {
    const Call call = initialise(nullptr);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.errors, std::vector<std::string>{"Port name is missing!"});
    // A refused initlibrary leaves the library without an object.
    const Call test = testConnection();
    EXPECT_EQ(test.errors, std::vector<std::string>{"The library is not initialized!"});
}

TEST_F(Lifecycle, NonexistentDeviceIsAcceptedAndFailsOnTest) {
    const Call init = initialise("/dev/ruvpos-no-such-device");
    EXPECT_EQ(init.result, 1);
    EXPECT_EQ(init.callbacks(), 0);
    const Call test = testConnection();
    EXPECT_EQ(test.result, 0);
    EXPECT_EQ(test.errors, std::vector<std::string>{openFailed});
    // A null callback is not called.
    EXPECT_EQ(lib.test(nullptr), 0);
}

TEST_F(Lifecycle, TestConnectionConfiguresTheLineAndWritesNothing) {
    LinePty pty;
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    const Call call = testConnection();
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.callbacks(), 0);
    EXPECT_EQ(pty.settings(), "1200 7E2 no flow control");
    EXPECT_EQ(pty.drain(), "");
    // The device is free again: this process can lock it itself.
    EXPECT_TRUE(pty.lockable());
    // Opened anew with the same settings.
    EXPECT_EQ(testConnection().result, 1);
    EXPECT_EQ(pty.settings(), "1200 7E2 no flow control");
}

TEST_F(Lifecycle, FlowControlLeftOnTheDeviceIsSwitchedOff) {
    LinePty pty;
    pty.leaveFlowControl();
    ASSERT_NE(pty.settings().find("with flow control"), std::string::npos);
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    EXPECT_EQ(testConnection().result, 1);
    EXPECT_EQ(pty.settings(), "1200 7E2 no flow control");
}

TEST_F(Lifecycle, DeviceHeldByAnotherOpenIsRefused) {
    LinePty pty;
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    {
        const auto hold = pty.hold();
        const Call call = testConnection();
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.errors, std::vector<std::string>{openFailed});
    }
    EXPECT_EQ(testConnection().result, 1);
}

TEST_F(Lifecycle, SecondInitReplacesTheFirst) {
    LinePty first;
    LinePty second;
    ASSERT_EQ(initialise(first.path().c_str()).result, 1);
    ASSERT_EQ(initialise(second.path().c_str()).result, 1);
    {
        // Only the second port is used now: holding the first changes nothing.
        const auto hold = first.hold();
        EXPECT_EQ(testConnection().result, 1);
    }
    const auto hold = second.hold();
    EXPECT_EQ(testConnection().errors, std::vector<std::string>{openFailed});
}

TEST_F(Lifecycle, DeinitAndASecondInitDestroyTheCurrentObject) {
    LinePty pty;
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    const int without = openDescriptors();
    ASSERT_EQ(testConnection().result, 1);
    const int with = openDescriptors();
    ASSERT_GT(with, without) << "the object's I/O context keeps no descriptor to watch";
    // A second initlibrary destroys the object it replaces.
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    EXPECT_EQ(openDescriptors(), without);
    ASSERT_EQ(testConnection().result, 1);
    EXPECT_EQ(openDescriptors(), with);
    EXPECT_EQ(lib.deinit(), 1);
    EXPECT_EQ(openDescriptors(), without);
}

// Unloading the library does not destroy a current object; the
// host calls deinitlibrary first. The probe (UnloadProbe.cpp) unloads a copy
// of the library without deinitlibrary in a process of its own.
TEST_F(Lifecycle, UnloadingDestroysNoCurrentObject) {
    // Without the preloads of this process (the line-settings shim, a
    // checker's): the probe needs none, and a sanitizer's shim cannot load
    // into it.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    char probePath[] = RUVPOS_UNLOAD_PROBE_PATH;
    char libraryPath[] = RUVPOS_LIBRARY_PATH;
    char* arguments[] = {probePath, libraryPath, nullptr};
    pid_t probe = -1;
    const int spawned =
        posix_spawn(&probe, probePath, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    char buffer[128];
    ssize_t n;
    while ((n = read(output[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    ASSERT_EQ(spawned, 0);
    int status = -1;
    waitpid(probe, &status, 0);
    EXPECT_EQ(status, 0);
    int before = 0, with = 0, after = 0, stillMapped = 1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d %d %d", &before, &with, &after, &stillMapped), 4)
        << text;
    ASSERT_GT(with, before) << "the object's I/O context keeps no descriptor to watch";
    EXPECT_EQ(stillMapped, 0) << "the copy was not unloaded; the test proves nothing";
    // The copy is gone from the process, and the object with its I/O
    // context's descriptors is still there.
    EXPECT_EQ(after, with);
}

} // namespace
