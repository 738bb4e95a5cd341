#include "Calls.h"

#include "CatalogueCheck.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace {

// One per thread, so that calls on two threads record apart; a call made
// from inside a callback records into its own Recorder and gives the outer
// one back when it ends.
thread_local Recorder* current = nullptr;

} // namespace

// The Recorder whose call is running receives the error texts, which carry
// no context of their own.
Recorder::Recorder(Call& call, int textCount)
    : call_(call), textCount_(textCount), outer_(current) {
    current = this;
}

Recorder::~Recorder() {
    current = outer_;
}

ErrorCallback Recorder::onError() {
    return &Recorder::recordError;
}
ResultCallback Recorder::onResult() {
    return &Recorder::recordResult;
}

// Every text that the library gives, through every failure these tests
// drive, must be one that the catalogue of texts lists, so that ruvpos, the
// texts' reference page and the SDK's TEXTS.md tell the register what it
// means: a new or changed text of the library fails here.
void Recorder::recordError(const char* text) {
    if (!catalogueLists(text)) {
        ADD_FAILURE() << "tools/cli/TextCatalogue.cpp does not list the library's text \""
                      << shownInUtf8(text) << '"';
    }
    current->call_.errors.emplace_back(text);
}

void Recorder::recordResult(void* context, ...) {
    Call& call = current->call_;
    call.resultCalls += 1;
    call.contextSeen = context;
    std::va_list texts;
    va_start(texts, context);
    for (int i = 0; i < current->textCount_; ++i) {
        call.texts.emplace_back(va_arg(texts, const char*));
    }
    va_end(texts);
}
