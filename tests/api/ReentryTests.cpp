// A host that calls the library again from inside a callback, as one that
// shows a message box there or starts the next step of its sale does. The
// callbacks run after the call's work is done and its port is closed, so the
// inner call is an ordinary call on the same thread: it is not refused, and
// the outer call's result and callbacks stay as they were.
#include "TerminalFixture.h"

#include <cstdarg>
#include <functional>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

enum class Callback { OnError, OnResult };
enum class Inner { Deinit, Operation, TestConnection, Init };

struct Reentry {
    const char* name;
    Callback callback;
    Inner inner;
};

void PrintTo(const Reentry& reentry, std::ostream* out) {
    *out << reentry.name;
}

// The outer call's record and what its callback does after recording.
struct Outer {
    Call call;
    int textCount = 0;
    std::function<void()> inside;
};
thread_local Outer* outer = nullptr;

void RUVPOS_CALL reenterOnError(const char* text) {
    outer->call.errors.emplace_back(text);
    outer->inside();
}

void RUVPOS_CALL reenterOnResult(void* context, ...) {
    Call& call = outer->call;
    call.resultCalls += 1;
    call.contextSeen = context;
    std::va_list texts;
    va_start(texts, context);
    for (int i = 0; i < outer->textCount; ++i) {
        call.texts.emplace_back(va_arg(texts, const char*));
    }
    va_end(texts);
    outer->inside();
}

class Reentrant : public TerminalFixture, public ::testing::WithParamInterface<Reentry> {
  protected:
    Call callInner(Inner inner) {
        Call call;
        Recorder recorder(call, operation("functionOne").textCount);
        switch (inner) {
        case Inner::Deinit:
            call.result = lib.deinit();
            break;
        case Inner::Operation:
            call.result =
                lib.one(recorder.context(), 1500, Recorder::onResult(), Recorder::onError());
            call.contextExpected = recorder.context();
            break;
        case Inner::TestConnection:
            call.result = lib.test(Recorder::onError());
            break;
        case Inner::Init:
            call.result = lib.init(0, pty.slavePath().c_str(), 1, 1, Recorder::onError());
            break;
        }
        return call;
    }
};

TEST_P(Reentrant, TheInnerCallWorksAndTheOuterOneStaysAsItWas) {
    const Reentry& reentry = GetParam();
    const Operation& one = operation("functionOne");
    const bool failing = reentry.callback == Callback::OnError;
    if (failing) {
        ruvsim::Plan plan;
        plan.faults.push_back(Fault::nak(FaultPoint::ApprovalAnswer));
        terminal.enqueue(std::move(plan));
    }

    Outer record;
    record.textCount = one.textCount;
    Call inner;
    bool portFreeInside = false;
    record.inside = [&] {
        portFreeInside = deviceIsFree();
        inner = callInner(reentry.inner);
    };
    outer = &record;
    record.call.result = lib.one(&record, 1500, reenterOnResult, reenterOnError);
    outer = nullptr;
    terminal.sync();

    // The outer call had closed its port before its callback ran.
    EXPECT_TRUE(portFreeInside);
    if (failing) {
        EXPECT_EQ(record.call.result, 0);
        EXPECT_EQ(record.call.errors,
                  std::vector<std::string>{"class Functions *: NAK RequestApproval"});
        EXPECT_EQ(record.call.resultCalls, 0);
    } else {
        EXPECT_EQ(record.call.result, 1);
        EXPECT_EQ(record.call.errors, std::vector<std::string>{});
        EXPECT_EQ(record.call.resultCalls, 1);
        EXPECT_EQ(record.call.contextSeen, &record);
        EXPECT_EQ(record.call.texts, one.replyTexts);
    }

    EXPECT_EQ(inner.result, 1);
    EXPECT_EQ(inner.errors, std::vector<std::string>{});
    if (reentry.inner == Inner::Operation) {
        EXPECT_EQ(inner.resultCalls, 1);
        EXPECT_EQ(inner.contextSeen, inner.contextExpected);
        EXPECT_EQ(inner.texts, one.replyTexts);
    }
    EXPECT_TRUE(deviceIsFree());

    if (reentry.inner == Inner::Deinit) {
        EXPECT_EQ(run(one).errors, std::vector<std::string>{"The library is not initialized!"});
        initialise(1, 1);
    }
    expectRecovery();
}

const Reentry reentries[] = {
    {"DeinitInOnError", Callback::OnError, Inner::Deinit},
    {"OperationInOnError", Callback::OnError, Inner::Operation},
    {"TestConnectionInOnError", Callback::OnError, Inner::TestConnection},
    {"InitInOnError", Callback::OnError, Inner::Init},
    {"DeinitInOnResult", Callback::OnResult, Inner::Deinit},
    {"OperationInOnResult", Callback::OnResult, Inner::Operation},
    {"TestConnectionInOnResult", Callback::OnResult, Inner::TestConnection},
    {"InitInOnResult", Callback::OnResult, Inner::Init},
};

INSTANTIATE_TEST_SUITE_P(Callbacks, Reentrant, ::testing::ValuesIn(reentries),
                         [](const ::testing::TestParamInfo<Reentry>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
