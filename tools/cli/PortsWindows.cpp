#include "Ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace ruvcli {
namespace {

bool isComPort(const std::string& name) {
    return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
           std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Every MS-DOS device name, as QueryDosDevice lists them: zero-terminated
// names one after the other, an empty name at the end.
std::vector<std::string> dosDevices() {
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const DWORD used =
            QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (used != 0)
            break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 24))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    std::vector<std::string> names;
    for (const char* name = buffer.data(); *name != '\0'; name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// The ports that serial drivers announce, by their COM names.
std::vector<std::string> announcedPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof name;
        char value[256] = {};
        DWORD valueSize = sizeof value - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                          &valueSize) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            names.emplace_back(value);
    }
    RegCloseKey(key);
    return names;
}

std::string targetOf(const std::string& name) {
    char target[512] = {};
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ? target : "";
}

// A name that reaches a device without being in the object namespace, as
// Wine's dosdevices links do. An open without read or write access only
// asks whether the device is there; only names that no list holds get it,
// which on Windows itself are those that do not exist.
bool reachable(const std::string& name) {
    const HANDLE device =
        CreateFileA(("\\\\.\\" + name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
               error != ERROR_INVALID_NAME;
    }
    CloseHandle(device);
    return true;
}

} // namespace

// The list of every DOS device does not always hold the COM names that
// exist only as links (Wine's dosdevices, some virtual null-modem drivers),
// so each COM number that no list names is also asked for by its name.
std::vector<Port> serialPorts() {
    std::vector<std::string> names = dosDevices();
    const std::vector<std::string> announced = announcedPorts();
    names.insert(names.end(), announced.begin(), announced.end());
    for (int number = 1; number <= 256; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            (!targetOf(name).empty() || reachable(name)))
            names.push_back(name);
    }
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return !isComPort(n); }),
                names.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<Port> ports;
    for (const auto& name : names)
        ports.push_back({name, targetOf(name)});
    return ports;
}

} // namespace ruvcli
