// initlibrary, deinitlibrary and testConnection, and what every export does
// without a current object.
#include "BulgarianTexts.h"
#include "Calls.h"
#include "HostLibrary.h"
#include "LinePty.h"
#include "Operations.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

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

} // namespace
