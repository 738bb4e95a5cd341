#include "stop.hpp"

#include <stdexcept>
#include <windows.h>

namespace {

// Set by the console's Ctrl-C, Ctrl-Break and close, and by the end of
// standard input. A console control handler runs in a thread of its own.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD) {
    SetEvent(stopEvent);
    return TRUE;
}

DWORD WINAPI readInputToItsEnd(void*) {
    char discard[256];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), discard, sizeof discard, &n, nullptr) &&
           n > 0) {
    }
    SetEvent(stopEvent);
    return 0;
}

// A pipe, or the console; the NUL device, which a service gets, is a
// character device too but no console.
bool inputCanEnd() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return GetFileType(input) == FILE_TYPE_PIPE || GetConsoleMode(input, &mode) != 0;
}

} // namespace

struct StopRequest::Impl {};

StopRequest::StopRequest(bool watchInput) {
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr || !SetConsoleCtrlHandler(onConsoleControl, TRUE))
        throw std::runtime_error("cannot watch for Ctrl-C");
    // The reader is left blocked in its read when the program ends.
    if (watchInput && inputCanEnd()) {
        const HANDLE reader = CreateThread(nullptr, 0, readInputToItsEnd, nullptr, 0, nullptr);
        if (reader != nullptr)
            CloseHandle(reader);
    }
}

StopRequest::~StopRequest() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

bool StopRequest::wait(std::chrono::milliseconds limit) {
    return WaitForSingleObject(stopEvent, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}
