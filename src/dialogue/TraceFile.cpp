#include "TraceFile.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#endif

namespace ruvpos {
namespace {

#if defined(_WIN32)

// The process's own environment block, not a C runtime's copy of it: the
// host may have set the variable with SetEnvironmentVariable, or through a
// runtime other than the library's.
std::wstring wideVariable() {
    const wchar_t* name = L"RUVPOS_TRACE";
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1) {
        return {};
    }
    std::vector<wchar_t> value(needed);
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
    return got > 0 && got < needed ? std::wstring(value.data(), got) : std::wstring();
}

std::string utf8(const std::wstring& wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
    }
    return text;
}

std::wstring wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              size);
    }
    return out;
}

// Whether the path names a device rather than a file: the device namespace
// (\\.\COM3), or a name that Windows reserves for a device in every
// directory (COM3, NUL, LPT1.txt, C:\logs\aux). Opening one of them could
// change the lines of a port, the terminal's among them.
bool namesDevice(const std::wstring& path) {
    if (path.rfind(L"\\\\.\\", 0) == 0) {
        return true;
    }
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    for (wchar_t& c : base) {
        c = static_cast<wchar_t>(::towupper(c));
    }
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") {
        return true;
    }
    return base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

bool appendWindows(const std::string& path, const std::string& text) {
    const std::wstring name = wide(path);
    if (name.empty() || namesDevice(name)) {
        return false;
    }
    // Append access only: every write goes to the end, nothing is
    // truncated. What is no file on a disk is refused, before the open
    // where Windows tells it, after it (and before any write) otherwise.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    const HANDLE file = ::CreateFileW(name.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = false;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        DWORD count = 0;
        written =
            ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
            count == text.size();
    }
    ::CloseHandle(file);
    return written;
}

#else

constexpr const char variableName[] = "RUVPOS_TRACE";

bool appendPosix(const std::string& path, const std::string& text) {
    // Only a regular file, or none yet. A tty (the terminal's own line), a
    // pipe without a reader or a device is never opened: opening one can
    // change its lines or block.
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        return false;
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    bool written = ::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode);
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            written = false;
        }
    }
    return ::close(fd) == 0 && written;
}

#endif

} // namespace

std::string traceFilePath() {
#if defined(_WIN32)
    return utf8(wideVariable());
#else
#if defined(__GLIBC__)
    const char* value = ::secure_getenv(variableName);
#else
    const char* value = ::getenv(variableName);
#endif
    return value != nullptr ? std::string(value) : std::string();
#endif
}

bool appendToTraceFile(const std::string& path, const std::string& text) noexcept {
#if defined(_WIN32)
    const DWORD lastError = ::GetLastError();
    bool written = false;
    try {
        written = appendWindows(path, text);
    } catch (const std::exception&) {
        written = false;
    }
    ::SetLastError(lastError);
    return written;
#else
    const int savedErrno = errno;
    const bool written = appendPosix(path, text);
    errno = savedErrno;
    return written;
#endif
}

std::string traceTimestamp() {
    char text[64];
#if defined(_WIN32)
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
#else
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld UTC", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000);
#endif
    return text;
}

} // namespace ruvpos
