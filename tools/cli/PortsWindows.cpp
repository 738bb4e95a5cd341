#include "Ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace ruvcli {
namespace {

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

bool isComPort(const std::string& name) {
    return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
           std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace

std::vector<Port> serialPorts() {
    std::vector<std::string> names = dosDevices();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return !isComPort(n); }),
                names.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    std::vector<Port> ports;
    for (const auto& name : names) {
        char target[512] = {};
        const bool known = QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
        ports.push_back({name, known ? target : ""});
    }
    return ports;
}

} // namespace ruvcli
