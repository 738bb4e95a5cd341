#include "Encoding.h"

#include <windows.h>

namespace ruvcli {
namespace {

std::string convert(std::string_view cp1251, UINT codePage) {
    if (cp1251.empty())
        return {};
    const int size = static_cast<int>(cp1251.size());
    const int wide = MultiByteToWideChar(1251, 0, cp1251.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(1251, 0, cp1251.data(), size, text.data(), wide);
    const int narrow =
        WideCharToMultiByte(codePage, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), wide, out.data(), narrow, nullptr, nullptr);
    return out;
}

} // namespace

void useTerminalEncoding() {}

std::string toTerminal(std::string_view cp1251) {
    // A program without a console (output into a file or a pipe) writes in
    // the system's ANSI code page, as Windows programs do.
    const UINT console = GetConsoleOutputCP();
    return convert(cp1251, console != 0 ? console : CP_ACP);
}

std::string toUtf8(std::string_view cp1251) {
    return convert(cp1251, CP_UTF8);
}

} // namespace ruvcli
