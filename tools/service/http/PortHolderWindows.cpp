// Windows lists each listening TCP socket with the pid that owns it
// (GetExtendedTcpTable); the process's image name says which program it is.
#include "PortHolder.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace ruvposd {

namespace {

// The table of listeners of one family, grown until it fits.
std::vector<unsigned char> listeners(ULONG family) {
    // 16 KB is a first guess; a longer list is fetched by asking again with the size the call
    // reports.
    std::vector<unsigned char> table(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Goes in as the buffer's capacity and comes back, when that is too small, as the size
        // needed.
        DWORD size = static_cast<DWORD>(table.size());
        const DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR)
            return table;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        // Listeners can appear between two calls, so 4096 bytes are added to the size just
        // reported. After four misfits the result is empty, as for any other error.
        table.resize(size + 4096);
    }
    return {};
}

// Takes the first row that has the port and either the exact address or the wildcard. 0 stands for
// no match and for a table that could not be read, and portHolder answers "" to both.
DWORD owningPid(const ListenAddress& address) {
    const unsigned char any[16] = {};
    if (!address.v6) {
        const auto table = listeners(AF_INET);
        if (table.empty())
            return 0;
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            // The port sits in the field's low 16 bits in network byte order: 8080 is 0x1F90,
            // reads as 0x901F on a little-endian machine, and ntohs turns it back.
            if (ntohs(static_cast<u_short>(row.dwLocalPort)) == address.port &&
                (std::memcmp(&row.dwLocalAddr, address.bytes.data(), 4) == 0 ||
                 row.dwLocalAddr == 0))
                return row.dwOwningPid;
        }
        return 0;
    }
    const auto table = listeners(AF_INET6);
    if (table.empty())
        return 0;
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == address.port &&
            (std::memcmp(row.ucLocalAddr, address.bytes.data(), 16) == 0 ||
             std::memcmp(row.ucLocalAddr, any, 16) == 0))
            return row.dwOwningPid;
    }
    return 0;
}

std::string processName(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return "";
    wchar_t path[MAX_PATH];
    // In as the capacity in characters, out as the path's length without its terminator, which is
    // why the string below is built from both.
    DWORD length = MAX_PATH;
    const BOOL named = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!named)
        return "";
    std::wstring name(path, length);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    // The length test keeps a file called just ".exe" from ending up nameless;
    // "C:\Tools\Agent.EXE" gives "Agent".
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0)
        name.resize(name.size() - 4);
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), utf8.data(),
                            bytes, nullptr, nullptr);
    return utf8;
}

} // namespace

std::string portHolder(const ListenAddress& address) {
    const DWORD pid = owningPid(address);
    if (pid == 0)
        return "";
    const std::string name = processName(pid);
    return name.empty() ? "" : name + " (pid " + std::to_string(pid) + ")";
}

} // namespace ruvposd
