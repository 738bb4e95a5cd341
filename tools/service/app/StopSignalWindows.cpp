#include "StopSignal.h"

#include <windows.h>

#include <atomic>

namespace ruvposd {
namespace {

HANDLE stopEvent = nullptr;
std::atomic<DWORD> stopKind{0};

BOOL WINAPI onConsoleEvent(DWORD kind) {
    stopKind.store(kind);
    ::SetEvent(stopEvent);
    // A console that closes ends the process when this returns: the wait
    // gives the dialogue the time Windows allows.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_SHUTDOWN_EVENT || kind == CTRL_LOGOFF_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void catchStopRequests() {
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::string awaitStopRequest() {
    ::WaitForSingleObject(stopEvent, INFINITE);
    switch (stopKind.load()) {
    case CTRL_C_EVENT:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    default:
        return "the console's close";
    }
}

void ignoreStopRequests() {
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

} // namespace ruvposd
