// The simulator's end of a Windows COM port, for example one end of a
// virtual null-modem pair whose other end the cash register opens.
//
// A COM port shows nothing of the other program's opens and closes, so the
// line end reports no close of the library's port and takes no marks; the
// library's own port drops what it left unread when it closes.
#include "ruvsim/device.hpp"

#include <cstdio>
#include <stdexcept>
#include <windows.h>

namespace ruvsim {
namespace {

// Reads return at once with what has come; the line is read again after
// this long. Emulated COM ports differ in their overlapped waits, a read
// that returns at once works on all, and at 1200 baud a character takes
// 9 ms.
constexpr DWORD readEveryMs = 2;

std::string systemText(DWORD error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(error) + ")";
}

// What a technician does about it, after the system's text.
std::string openFailure(const std::string& name, DWORD error) {
    std::string text = "cannot open " + name + ": " + systemText(error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        text += "; no such COM port here (ruvpos ports lists them)";
    else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        text += "; another program holds it";
    return text;
}

std::string deviceName(const std::string& name) {
    // COM10 and above open only under the device namespace; it does for
    // every port.
    return name.rfind("\\\\", 0) == 0 ? name : "\\\\.\\" + name;
}

void configure(HANDLE port, const std::string& name) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool set = GetCommState(port, &dcb) != 0;
    if (set) {
        dcb.BaudRate = CBR_1200;
        dcb.ByteSize = 7;
        dcb.Parity = EVENPARITY;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fBinary = TRUE;
        dcb.fParity = TRUE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        set = SetCommState(port, &dcb) != 0;
    }
    if (!set)
        std::fprintf(stderr, "warning: %s keeps its line settings: %s\n", name.c_str(),
                     systemText(GetLastError()).c_str());
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(port, &timeouts))
        throw std::runtime_error("cannot set the timeouts of " + name + ": " +
                                 systemText(GetLastError()));
}

class ComLineEnd : public LineEnd {
  public:
    ComLineEnd(HANDLE port, bool paced) : port_(port), paced_(paced) {
        wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (wake_ == nullptr) {
            CloseHandle(port_);
            throw std::runtime_error("CreateEvent: " + systemText(GetLastError()));
        }
    }
    ~ComLineEnd() override {
        close();
        CloseHandle(wake_);
    }

    Input next() override {
        char buffer[256];
        while (port_ != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            if (!ReadFile(port_, buffer, sizeof buffer, &n, nullptr))
                return {};
            if (n > 0)
                return {Input::Kind::Bytes, std::string(buffer, n), Clock::now()};
            if (WaitForSingleObject(wake_, readEveryMs) == WAIT_OBJECT_0)
                return {};
        }
        return {};
    }

    std::optional<std::size_t> write(std::string_view bytes) override {
        if (!paced_)
            return writeNow(bytes) ? std::optional<std::size_t>(bytes.size()) : std::nullopt;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (!writeNow(bytes.substr(i, 1)) ||
                !pause(start + characterTime * static_cast<long>(i + 1) - Clock::now()))
                return std::nullopt;
        }
        return bytes.size();
    }

    bool pause(std::chrono::nanoseconds duration) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        return WaitForSingleObject(wake_, ms > 0 ? static_cast<DWORD>(ms) : 0) != WAIT_OBJECT_0;
    }

    bool libraryClosed() override { return false; }
    void reopened() override {}

    void hangUp() override {
        if (port_ != INVALID_HANDLE_VALUE)
            FlushFileBuffers(port_);
        close();
    }

    void close() override {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    void wake() override { SetEvent(wake_); }
    bool marks() const override { return false; }
    bool mark() override { return false; }

  private:
    bool writeNow(std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD n = 0;
            if (port_ == INVALID_HANDLE_VALUE ||
                !WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) ||
                WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0)
                return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

    HANDLE port_;
    bool paced_;
    HANDLE wake_ = nullptr;
};

} // namespace

std::unique_ptr<LineEnd> openDeviceLine(const std::string& path, bool paced) {
    const HANDLE port = CreateFileA(deviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        throw std::runtime_error(openFailure(path, GetLastError()));
    try {
        configure(port, path);
    } catch (...) {
        CloseHandle(port);
        throw;
    }
    return std::make_unique<ComLineEnd>(port, paced);
}

} // namespace ruvsim
