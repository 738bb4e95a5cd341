#include "Encoding.h"

#include <io.h>
#include <windows.h>

namespace ruvcli {
namespace {

std::wstring widen(std::string_view text, UINT codePage) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, out.data(), wide);
    return out;
}

std::string narrow(const std::wstring& text, UINT codePage) {
    if (text.empty())
        return {};
    const int wide = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(codePage, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), wide, out.data(), size, nullptr, nullptr);
    return out;
}

// The console behind `out`, if it writes to one rather than to a file or a
// pipe.
HANDLE consoleOf(std::FILE* out) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

} // namespace

void useTerminalEncoding() {}

// UTF-8 for every destination: a console gets it as UTF-16 (writeText), and
// a redirected output gets a file that any editor and script reads, whatever
// the ANSI code page of the machine.
std::string toTerminal(std::string_view cp1251) {
    return toUtf8(cp1251);
}

std::string toUtf8(std::string_view cp1251) {
    return narrow(widen(cp1251, 1251), CP_UTF8);
}

void writeText(std::FILE* out, const std::string& text) {
    if (const HANDLE console = consoleOf(out)) {
        std::fflush(out);
        const std::wstring wide = widen(text, CP_UTF8);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace ruvcli
