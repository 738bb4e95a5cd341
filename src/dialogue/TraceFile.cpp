#include "TraceFile.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#include <vector>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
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

// The only file the trace is written to: a file on a disk, no directory or
// device, not a reparse point (a symbolic link or junction, which would put
// another file in the trace's place) and with no other name (a hard link).
bool isOwnFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION seen{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &seen) &&
           (seen.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                     FILE_ATTRIBUTE_DEVICE)) == 0 &&
           seen.nNumberOfLinks == 1;
}

bool appendWindows(const std::string& path, const std::string& text) {
    const std::wstring name = wide(path);
    if (name.empty() || namesDevice(name)) {
        return false;
    }
    // Append access only: every write goes to the end, nothing is
    // truncated. What is no file on a disk is refused, before the open
    // where Windows tells it, after it (and before any write) on the handle
    // in any case. A reparse point is opened itself, not followed, and so
    // refused.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    const HANDLE file =
        ::CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = false;
    if (isOwnFile(file)) {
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

constexpr int appendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The only file the trace is written to: a regular file of the effective
// user that has no other name. Not a device, a tty (the terminal's own
// line) or a pipe; not a file planted by another user, who could read the
// trace there; not a hard link that puts another file in the trace's place
// (a root-owned copy of /etc/passwd in a folder that others can write).
bool isOwnFile(const struct stat& seen) {
    return S_ISREG(seen.st_mode) && seen.st_uid == ::geteuid() && seen.st_nlink == 1;
}

// Opens the trace file for appending, or returns -1. An existing name is
// first taken without opening what it names (O_PATH: no device is opened,
// which could raise a port's lines or arm a watchdog, no reader of a FIFO
// sees a writer come, a symbolic link is not followed), the checks are made
// on that descriptor, and only the file they were made on is opened,
// through it: a name swapped in between is never opened. A missing file is
// created 0600, only if there is still nothing under the name (O_EXCL
// follows no link either), and so is the process's own from the start.
int openOwnFile(const std::string& path) {
    const int found = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) {
        return errno == ENOENT ? ::open(path.c_str(), appendFlags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                        S_IRUSR | S_IWUSR)
                               : -1;
    }
    struct stat seen {};
    int fd = -1;
    if (::fstat(found, &seen) == 0 && isOwnFile(seen)) {
        fd = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(), appendFlags);
    }
    ::close(found);
    return fd;
}

// Whether SIGXFSZ is pending for this thread or the process.
bool sizeSignalPending() {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGXFSZ) == 1;
}

// Cuts off the `done` bytes of a write that failed part way, never below
// `before`, the size the file had just before it: another writer that
// appended in between keeps its part. Returns whether the file was cut.
bool cutBack(int fd, off_t before, std::size_t done) {
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        return false;
    }
    const off_t ours = after.st_size - static_cast<off_t>(done);
    return ::ftruncate(fd, ours > before ? ours : before) == 0;
}

// Writes all of `text` at the end of the file or leaves the file as it
// was: what a full disk or the process's file-size limit cuts short is cut
// off again, never below the size the file had just before, so that the
// next dialogue starts on a line of its own. The size limit's SIGXFSZ,
// which would end the register by default, is blocked in this thread for
// the write, and if the write raised it, it is taken away again; the
// host's own handling of the signal and a signal pending before stay as
// they were.
bool appendWhole(int fd, const std::string& text) {
    struct stat before {};
    sigset_t sizeSignal;
    sigset_t previous;
    if (::fstat(fd, &before) != 0 || ::sigemptyset(&sizeSignal) != 0 ||
        ::sigaddset(&sizeSignal, SIGXFSZ) != 0 ||
        ::pthread_sigmask(SIG_BLOCK, &sizeSignal, &previous) != 0) {
        return false;
    }
    const bool pendingBefore = sizeSignalPending();
    std::size_t done = 0;
    bool failed = false;
    while (!failed && done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            failed = true;
        }
    }
    if (failed && done > 0) {
        cutBack(fd, before.st_size, done);
    }
    if (!pendingBefore && sizeSignalPending()) {
        const timespec none{};
        ::sigtimedwait(&sizeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !failed;
}

bool appendPosix(const std::string& path, const std::string& text) {
    const int fd = openOwnFile(path);
    if (fd < 0) {
        return false;
    }
    const bool written = appendWhole(fd, text);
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
