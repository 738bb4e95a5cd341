// The kernel lists each TCP socket in /proc/net/tcp and /proc/net/tcp6 with
// its inode; the process holding the socket has a descriptor linking to
// "socket:[INODE]" in /proc/PID/fd, and its name in /proc/PID/comm.
#include "PortHolder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace ruvposd {

namespace {

constexpr const char* listenState = "0A";

// An address as the kernel prints it: each 32-bit word of the address in
// the machine's own byte order, in hex.
std::string kernelForm(const unsigned char* bytes, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + i, 4);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(word));
        out += text;
    }
    return out;
}

// The local addresses whose listener holds `address`'s port: the address
// itself, the wildcard, and for IPv4 the IPv6 forms that cover it.
std::vector<std::string> holdingForms(const ListenAddress& address, bool v6Table) {
    std::array<unsigned char, 16> any{};
    if (address.v6 != v6Table) {
        if (address.v6)
            return {};
        std::array<unsigned char, 16> mapped{};
        mapped[10] = mapped[11] = 0xff;
        std::memcpy(mapped.data() + 12, address.bytes.data(), 4);
        return {kernelForm(mapped.data(), 16), kernelForm(any.data(), 16)};
    }
    const std::size_t length = address.v6 ? 16 : 4;
    return {kernelForm(address.bytes.data(), length), kernelForm(any.data(), length)};
}

std::string listeningInode(const ListenAddress& address) {
    char port[5];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(address.port));
    for (bool v6Table : {address.v6, !address.v6}) {
        const auto forms = holdingForms(address, v6Table);
        // This process's own view of the tables, which a service whose /proc
        // shows only processes (systemd's ProcSubset=pid) still has.
        std::ifstream table(v6Table ? "/proc/self/net/tcp6" : "/proc/self/net/tcp");
        std::string line;
        std::getline(table, line); // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            const std::size_t colon = local.find(':');
            if (state != listenState || colon == std::string::npos ||
                local.substr(colon + 1) != port)
                continue;
            for (const auto& form : forms)
                if (local.compare(0, colon, form) == 0 && inode != "0")
                    return inode;
        }
    }
    return "";
}

bool holdsSocket(const std::string& pid, const std::string& link) {
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[64];
        const std::string path = fdDir + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length > 0 &&
            link.compare(0, std::string::npos, target, static_cast<std::size_t>(length)) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

std::string portHolder(const ListenAddress& address) {
    const std::string inode = listeningInode(address);
    if (inode.empty())
        return "";
    const std::string link = "socket:[" + inode + "]";
    DIR* proc = opendir("/proc");
    if (!proc)
        return "";
    std::string holder;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || !holdsSocket(pid, link))
            continue;
        std::ifstream commFile("/proc/" + pid + "/comm");
        std::string comm;
        if (std::getline(commFile, comm) && !comm.empty())
            holder = comm + " (pid " + pid + ")";
        break;
    }
    closedir(proc);
    return holder;
}

} // namespace ruvposd
