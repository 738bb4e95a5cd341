#include "PortProbe.h"

#include "Ports.h"

#include <windows.h>

namespace ruvcli {
namespace {

std::string presentPorts() {
    std::string list;
    for (const auto& port : serialPorts())
        list += (list.empty() ? "" : ", ") + port.device;
    return list.empty() ? "no COM port is present (is the adapter plugged in?)"
                        : "present: " + list;
}

std::string systemText(DWORD error) {
    char text[256] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string said(text, n);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
        said.pop_back();
    return said.empty() ? "error " + std::to_string(error) : said;
}

} // namespace

// Opened as the library opens it, exclusively; a port that opens is asked
// for its settings only, which changes nothing, and closed at once.
std::string portProblem(const std::string& port) {
    const std::string path = port.rfind("\\\\", 0) == 0 ? port : "\\\\.\\" + port;
    const HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return port + " does not exist; " + presentPorts();
        case ERROR_ACCESS_DENIED:
            // What Windows answers for a COM port that another program has
            // open, as well as for one this user may not use.
            return "access denied: " + port + " is in use by another program, or this user " +
                   "may not open it";
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return port + " is in use by another program; close it and try again";
        default:
            return "cannot open " + port + ": " + systemText(error);
        }
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const bool serial = GetCommState(device, &settings) != 0;
    CloseHandle(device);
    if (!serial)
        return port + " is not a serial device";
    return port + " is free and opens, but refused 1200 baud 7E2";
}

} // namespace ruvcli
