// `ruvpos.exe OPERATION --trace`: Windows has no pseudo-terminal to relay the
// line through, so the library traces the dialogue itself. RUVPOS_TRACE is
// pointed at a temporary file for the operation (or left at the file that
// the technician named in it), and what the library appended there is
// printed once it is done with the line, as the Linux live trace prints
// it. Card-holder data stays masked: the library never writes it whole.
#include "LiveTrace.h"

#include "Output.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ruvcli {
namespace {

constexpr const wchar_t* traceVariable = L"RUVPOS_TRACE";

std::wstring variable() {
    const DWORD needed = ::GetEnvironmentVariableW(traceVariable, nullptr, 0);
    if (needed <= 1)
        return {};
    std::vector<wchar_t> value(needed);
    const DWORD got = ::GetEnvironmentVariableW(traceVariable, value.data(), needed);
    return got > 0 && got < needed ? std::wstring(value.data(), got) : std::wstring();
}

// A new empty file in the user's temporary directory.
std::wstring temporaryFile() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    wchar_t name[MAX_PATH + 1];
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"rvp", 0, name) == 0)
        return {};
    return name;
}

// The bytes of the file from `offset` on; nothing when it cannot be read.
// The file is shared as the library and the temporary handle share it.
std::string readFrom(const std::wstring& path, long long offset) {
    std::string text;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    LARGE_INTEGER start{};
    start.QuadPart = offset;
    if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
    }
    ::CloseHandle(file);
    return text;
}

long long sizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The trace lines, without the heading the library writes in front of each
// dialogue in its file: the console shows the dialogue as the Linux live
// trace does.
void printTrace(std::FILE* out, const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("# ", 0) != 0)
            print(out, "%s\n", line.c_str());
        start = end + 1;
    }
    std::fflush(out);
}

// The temporary file that RUVPOS_TRACE names for one operation. It is held
// open to be deleted when closed, so that it goes with the process on every
// way out, an interrupt or a crash among them; the library opens it beside
// this handle, sharing it.
class TemporaryTrace {
  public:
    explicit TemporaryTrace(const std::wstring& path)
        : handle_(path.empty()
                      ? INVALID_HANDLE_VALUE
                      : ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr)) {
    }
    ~TemporaryTrace() {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        ::SetEnvironmentVariableW(traceVariable, nullptr);
        ::CloseHandle(handle_);
    }
    TemporaryTrace(const TemporaryTrace&) = delete;
    TemporaryTrace& operator=(const TemporaryTrace&) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

} // namespace

int runTraced(const CommandLine& line, char**, const TracedOperation& operation) {
    std::FILE* out = line.json ? stderr : stdout;
    const std::wstring given = variable();
    const std::wstring path = given.empty() ? temporaryFile() : given;
    const TemporaryTrace temporary(given.empty() ? path : std::wstring());
    const bool ready = !path.empty() &&
                       (!given.empty() || (temporary.held() &&
                                           ::SetEnvironmentVariableW(traceVariable, path.c_str())));
    if (!ready) {
        std::fprintf(stderr, "ruvpos: no temporary file for the trace (error %lu)\n",
                     static_cast<unsigned long>(::GetLastError()));
        return 1;
    }
    const long long before = given.empty() ? 0 : sizeOf(path);
    return operation(line, [&] { printTrace(out, readFrom(path, before)); });
}

} // namespace ruvcli
