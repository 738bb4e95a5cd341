#include "Desktop.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace ruvposd {

bool desktopPresent() {
    return true;
}

bool openInBrowser(const std::string& url) {
    // The link is ASCII (a loopback address, a port and the token's hex).
    const std::wstring link(url.begin(), url.end());
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace ruvposd
