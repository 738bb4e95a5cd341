/*
 * Sends the service's lines to Windows' event log through one shared source handle. openEventLog
 * registers it, reportEvent turns the UTF-8 text into UTF-16 and writes it, closeEventLog gives it
 * back. One mutex covers the handle, so a report cannot run while the source is being closed.
 */
#include "EventLog.h"

#include <windows.h>

#include <mutex>

namespace ruvposd {
namespace {

std::mutex guard;
HANDLE source = nullptr;

// The service's texts are UTF-8; the event log takes UTF-16.
std::wstring wide(const std::string& text) {
    // The first call only measures, the second fills the buffer; the byte count is passed, so no
    // terminator is counted in the length.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          length);
    return result;
}

} // namespace

void openEventLog() {
    const std::lock_guard<std::mutex> hold(guard);
    if (source == nullptr)
        source = ::RegisterEventSourceW(nullptr, L"ruvposd");
}

void reportEvent(EventKind kind, const std::string& text) {
    const std::lock_guard<std::mutex> hold(guard);
    if (source == nullptr)
        return;
    const std::wstring line = wide(text);
    const wchar_t* strings[] = {line.c_str()};
    const bool error = kind == EventKind::Error;
    ::ReportEventW(source, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                   error ? 2 : 1, nullptr, 1, 0, strings, nullptr);
}

void closeEventLog() {
    const std::lock_guard<std::mutex> hold(guard);
    if (source != nullptr)
        ::DeregisterEventSource(source);
    source = nullptr;
}

} // namespace ruvposd
