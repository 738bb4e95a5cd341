#include "StopSignal.h"

#include "WindowsService.h"

#include <windows.h>

#include <atomic>

namespace ruvposd {
namespace {

HANDLE stopEvent = nullptr;
std::atomic<DWORD> stopKind{0};
// The Service Control Manager's requests, beside the console's CTRL_*.
constexpr DWORD serviceStop = 0x100;
constexpr DWORD systemShutdown = 0x101;

BOOL WINAPI onConsoleEvent(DWORD kind) {
    // A service hears each user's logoff and the shutdown here too; its
    // stop requests are its manager's controls alone.
    if (inServiceForm())
        return TRUE;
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

void requestServiceStop(bool shutdown) {
    stopKind.store(shutdown ? systemShutdown : serviceStop);
    ::SetEvent(stopEvent);
}

std::string awaitStopRequest() {
    // The service serves from here on: the manager may now send its stop.
    if (inServiceForm())
        reportServiceRunning();
    ::WaitForSingleObject(stopEvent, INFINITE);
    switch (stopKind.load()) {
    case serviceStop:
        return "the service's stop";
    case systemShutdown:
        return "the system's shutdown";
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
