// initlibrary, deinitlibrary and testConnection, and what every export does
// without a current object.
#include "Calls.h"
#include "HostLibrary.h"
#include "LinePty.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <functional>

namespace {

const std::string portOpenFailed = "COM \xEF\xEE\xF0\xF2\xE0 \xED\xE5 \xEC\xEE\xE6\xE5 \xE4\xE0 "
                                   "\xE1\xFA\xE4\xE5 \xE8\xED\xE8\xF6\xE8\xE0\xEB\xE8\xE7\xE8\xF0"
                                   "\xE0\xED!";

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

// Every export that runs a dialogue or opens the port, called the way a host
// calls it.
using Operation = std::function<int(HostLibrary&, Recorder&)>;
const std::vector<std::pair<const char*, Operation>>& allOperations() {
    static const std::vector<std::pair<const char*, Operation>> operations = {
        {"testConnection", [](HostLibrary& l, Recorder&) { return l.test(Recorder::onError()); }},
        {"functionOne",
         [](HostLibrary& l, Recorder& r) {
             return l.one(r.context(), 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionTwo",
         [](HostLibrary& l, Recorder& r) {
             return l.two(r.context(), 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionThree",
         [](HostLibrary& l, Recorder& r) {
             return l.three(r.context(), 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionFour",
         [](HostLibrary& l, Recorder& r) {
             return l.four(r.context(), 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionFive",
         [](HostLibrary& l, Recorder& r) {
             return l.five(r.context(), 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionSix",
         [](HostLibrary& l, Recorder& r) {
             return l.six(r.context(), 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionSeven",
         [](HostLibrary& l, Recorder& r) {
             return l.seven(r.context(), 1, 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionEight",
         [](HostLibrary& l, Recorder& r) {
             return l.eight(r.context(), 1, 1, 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionNine",
         [](HostLibrary& l, Recorder& r) {
             return l.nine(r.context(), 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionA",
         [](HostLibrary& l, Recorder& r) {
             return l.a(r.context(), 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionB",
         [](HostLibrary& l, Recorder& r) {
             return l.b(r.context(), 1, 1, Recorder::onResult(), Recorder::onError());
         }},
        {"functionC",
         [](HostLibrary& l, Recorder& r) {
             return l.c(r.context(), Recorder::onResult(), Recorder::onError());
         }},
    };
    return operations;
}

TEST_F(Lifecycle, EveryOperationWithoutInitialisationReportsIt) {
    for (int round = 0; round < 2; ++round) {
        // Before any initlibrary, and again after a deinitlibrary.
        for (const auto& [name, operation] : allOperations()) {
            Call call;
            Recorder recorder(call, 8);
            call.result = operation(lib, recorder);
            EXPECT_EQ(call.result, 0) << name;
            EXPECT_EQ(call.errors, std::vector<std::string>{"The library is not initialized!"})
                << name;
            EXPECT_EQ(call.resultCalls, 0) << name;
        }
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
    EXPECT_EQ(test.errors, std::vector<std::string>{portOpenFailed});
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

TEST_F(Lifecycle, DeviceHeldByAnotherOpenIsRefused) {
    LinePty pty;
    ASSERT_EQ(initialise(pty.path().c_str()).result, 1);
    {
        const auto hold = pty.hold();
        const Call call = testConnection();
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.errors, std::vector<std::string>{portOpenFailed});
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
    EXPECT_EQ(testConnection().errors, std::vector<std::string>{portOpenFailed});
}

} // namespace
