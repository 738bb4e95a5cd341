#include "PortProbe.h"

#include "DemoPreload.h"
#include "Ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace ruvcli {
namespace {

std::string presentDevices() {
    std::string list;
    for (const auto& port : serialPorts())
        list += (list.empty() ? "" : ", ") + port.device;
    return list.empty() ? "no serial device is present (is the adapter plugged in?)"
                        : "present: " + list;
}

std::string missing(const std::string& port) {
    if (port.rfind("/", 0) != 0)
        return port + " is no device here: Linux names serial ports /dev/ttyS0, /dev/ttyUSB0 " +
               "and so on; " + presentDevices();
    return port + " does not exist; " + presentDevices();
}

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no device";
}

bool isPseudoTerminal(const struct stat& device) {
    // Unix98 pty slaves, /dev/pts/N.
    return major(device.st_rdev) >= 136 && major(device.st_rdev) <= 143;
}

// The kernel's class of a character device ("tty", "mem"), from sysfs;
// empty when sysfs does not say.
std::string deviceClass(const struct stat& device) {
    const std::string link = "/sys/dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                             std::to_string(minor(device.st_rdev));
    std::vector<char> target(4096);
    const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0)
        return {};
    std::string path(target.data(), static_cast<std::size_t>(n));
    path.erase(path.rfind('/'));
    return path.substr(path.rfind('/') + 1);
}

// Whether it is a terminal line at all. sysfs answers without opening the
// device; only without sysfs is it opened, without becoming the
// controlling terminal and without waiting for the modem lines.
bool isTerminalLine(const std::string& port, const struct stat& device) {
    if (isPseudoTerminal(device))
        return true;
    const std::string kernelClass = deviceClass(device);
    if (!kernelClass.empty())
        return kernelClass == "tty";
    const int fd = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal;
}

std::string modeText(mode_t mode) {
    std::string text = "c";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) != 0 ? letters[(8 - bit) % 3] : '-';
    return text;
}

bool sessionHasGroup(gid_t group) {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return getegid() == group;
}

std::string permissionDenied(const std::string& port, const struct stat& device) {
    const struct passwd* user = getpwuid(geteuid());
    const std::string userName = user != nullptr ? user->pw_name : "$USER";
    const struct passwd* owner = getpwuid(device.st_uid);
    const struct group* group = getgrgid(device.st_gid);
    const std::string ownerName = owner != nullptr ? owner->pw_name : std::to_string(device.st_uid);
    const std::string mode = modeText(device.st_mode);
    const bool groupMayUse = (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || group == nullptr)
        return "permission denied: only " + ownerName + " may open " + port + " (" + mode +
               "); give it a group of users, such as dialout, with a udev rule, or run as " +
               ownerName;
    const std::string groupName = group->gr_name;
    std::string says = "permission denied: " + port + " belongs to group " + groupName + " (" +
                       mode + ", owner " + ownerName + ")";
    for (char** member = group->gr_mem; *member != nullptr; ++member)
        if (userName == *member && !sessionHasGroup(device.st_gid))
            return says + "; " + userName + " is in it, but this session began before: log in " +
                   "again";
    return says + "; add " + userName + " to it with: sudo usermod -aG " + groupName + " " +
           userName + ", then log in again";
}

std::string processName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? pid : pid + " (" + name + ")";
}

bool isNumber(const char* text) {
    return *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
}

std::string linkTarget(const std::string& link) {
    std::vector<char> target(4096);
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

// Whether the descriptor that `fdinfo` describes holds a lock of the kind
// the library takes: the kernel lists there the locks of that descriptor
// only ("lock:\t1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"), in one
// piece. POSIX and OFD locks do not stop the library's flock.
bool holdsFlock(const std::string& fdinfo) {
    std::ifstream info(fdinfo);
    for (std::string line; std::getline(info, line);) {
        std::istringstream words(line);
        std::string tag, number, kind;
        if (words >> tag >> number >> kind && tag == "lock:" && kind == "FLOCK")
            return true;
    }
    return false;
}

struct Holders {
    std::vector<std::string> locking;   // hold the library's kind of lock on it
    std::vector<std::string> having;    // have it open, locking or not
    std::vector<std::string> providing; // a pty slave's: hold its master
};

// The number N of a pty slave, /dev/pts/N, as the master's fdinfo gives it
// ("tty-index:\tN"); -1 for any other device.
long ptyIndex(const struct stat& device) {
    if (!isPseudoTerminal(device))
        return -1;
    return static_cast<long>((major(device.st_rdev) - 136) * 256 + minor(device.st_rdev));
}

// Whether the descriptor that `fdinfo` describes is the master of pty
// `index`: the program on the pty's other end (a simulator, a relay, a
// virtual serial port), which keeps the line in being.
bool isMasterOf(const std::string& link, const std::string& fdinfo, long index) {
    if (index < 0 || (link != "/dev/ptmx" && link != "/dev/pts/ptmx"))
        return false;
    std::ifstream info(fdinfo);
    for (std::string line; std::getline(info, line);) {
        std::istringstream words(line);
        std::string tag;
        long number = -1;
        if (words >> tag >> number && tag == "tty-index:")
            return number == index;
    }
    return false;
}

// The processes that have the device open, as far as this user may look
// into them, each once. Their descriptors are told by the text of their
// links alone: looking at the file behind another process's descriptor
// could hang on a network or FUSE file system that no longer answers.
Holders holdersOf(const std::string& device, long index, std::vector<std::string>& hidden) {
    Holders holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc)) {
        if (!isNumber(entry->d_name) || self == entry->d_name)
            continue;
        const std::string pid = entry->d_name;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (dir == nullptr) {
            if (errno == EACCES)
                hidden.push_back(pid);
            continue;
        }
        bool open = false;
        bool locking = false;
        bool providing = false;
        while (const dirent* fd = readdir(dir)) {
            if (!isNumber(fd->d_name))
                continue;
            const std::string link = linkTarget(fds + "/" + fd->d_name);
            const std::string fdinfo = "/proc/" + pid + "/fdinfo/" + fd->d_name;
            if (link != device) {
                providing = providing || isMasterOf(link, fdinfo, index);
                continue;
            }
            open = true;
            locking = locking || holdsFlock(fdinfo);
        }
        closedir(dir);
        if (open)
            holders.having.push_back(pid);
        if (locking)
            holders.locking.push_back(pid);
        if (providing)
            holders.providing.push_back(pid);
    }
    closedir(proc);
    return holders;
}

// The processes of other users that lock the device, which /proc/locks
// names whoever they belong to, by the file's file system and inode. The
// kernel writes that file a page at a time, and the walk shifts when a lock
// comes or goes between the pages, so a line may come twice: each process
// is taken once. Waiters ("->") hold nothing.
void addHiddenLockers(const struct stat& device, const std::vector<std::string>& hidden,
                      std::vector<std::string>& locking) {
    if (hidden.empty())
        return;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(device.st_dev), minor(device.st_dev),
                  static_cast<unsigned long long>(device.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, where;
        if (words >> number >> kind >> advisory >> access >> pid >> where && kind == "FLOCK" &&
            where == file && std::find(hidden.begin(), hidden.end(), pid) != hidden.end() &&
            std::find(locking.begin(), locking.end(), pid) == locking.end())
            locking.push_back(pid);
    }
}

std::string listed(const std::vector<std::string>& pids) {
    std::string list;
    for (const auto& pid : pids)
        list += (list.empty() ? "" : ", ") + processName(pid);
    return (pids.size() == 1 ? "process " : "processes ") + list;
}

// 0 when the device opens and is not marked exclusive, otherwise why not.
// A device that another program marked exclusive refuses every other open
// with EBUSY, but root's: root reads the mark instead, on a descriptor that
// changes nothing of the device (no settings, no controlling terminal, no
// wait for the modem lines).
int openError(const std::string& port) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int marked = 0;
    const bool isMarked = ::ioctl(fd, TIOCGEXCL, &marked) == 0 && marked != 0;
    ::close(fd);
    return isMarked ? EBUSY : 0;
}

// Who holds the exclusive mark on a tty that nothing locks. The mark
// belongs to the tty and outlives the program that set it while another
// program keeps the tty open, as the program on a pty's other end does:
// that one keeps the line in being, not the mark. With no other program
// seen to have the tty open, and none unseen, the mark is one that a
// program left when it ended (killed during a dialogue, say).
std::string markedBy(const std::string& port, const Holders& holders,
                     const std::vector<std::string>& hidden) {
    std::vector<std::string> others;
    for (const auto& pid : holders.having)
        if (std::find(holders.providing.begin(), holders.providing.end(), pid) ==
            holders.providing.end())
            others.push_back(pid);
    if (!others.empty())
        return port + " is held exclusively by another program: " + listed(others) +
               "; close it and try again";
    if (!hidden.empty())
        return port + " is held exclusively by another program: one that this user cannot " +
               "see (ask root: fuser -v " + port + ")";
    const std::string ended = port + " is marked exclusive by a program that has ended";
    if (holders.providing.empty())
        return ended + "; the mark goes when every program that has the line open has closed it";
    return ended + "; only " + listed(holders.providing) +
           ", the line's other end, has it open: restart that to clear the mark";
}

// The library locks the device while it uses it, as does any other
// program that means to have it alone; a program may also have marked the
// tty exclusive. A program that merely has the device open does not stop
// the library, but is worth naming when nothing else explains the failure.
std::string heldOrSettings(const std::string& port, const struct stat& device) {
    std::vector<char> resolved(PATH_MAX);
    const std::string path =
        realpath(port.c_str(), resolved.data()) != nullptr ? resolved.data() : port;
    std::vector<std::string> hidden;
    Holders holders = holdersOf(path, ptyIndex(device), hidden);
    addHiddenLockers(device, hidden, holders.locking);
    if (!holders.locking.empty())
        return port + " is held by another program: " + listed(holders.locking) +
               "; close it and try again";
    const std::vector<std::string>& having = holders.having;
    const int error = openError(port);
    if (error == EBUSY)
        return markedBy(port, holders, hidden);
    if (error == ENXIO || error == ENODEV || error == EIO)
        return port + " has no hardware behind it (" + std::strerror(error) +
               "): a serial port without its chip, or an adapter that was pulled out";
    if (error != 0)
        return port + " does not open: " + std::strerror(error);
    const std::string alsoOpen =
        having.empty() ? std::string() : "; it is also open in " + listed(having);
    if (isPseudoTerminal(device)) {
        const std::string shim = lineShimPath();
        return port + " is a pseudo-terminal, which takes 7 data bits and even parity only " +
               "with the line-settings shim preloaded: LD_PRELOAD=" +
               (shim.empty() ? std::string("libruvpos-ptyline.so") : shim) + alsoOpen;
    }
    return port + " opens for this user but refused 1200 baud 7E2" + alsoOpen;
}

} // namespace

std::string portProblem(const std::string& port) {
    struct stat device {};
    if (stat(port.c_str(), &device) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return missing(port);
        return "cannot look at " + port + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(device.st_mode))
        return port + " is not a serial device but " + kindOf(device.st_mode);
    if (!isTerminalLine(port, device)) {
        const std::string kernelClass = deviceClass(device);
        return port + " is not a serial device" +
               (kernelClass.empty() ? std::string()
                                    : " but a device of the kernel's " + kernelClass + " class");
    }
    if (access(port.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return permissionDenied(port, device);
    return heldOrSettings(port, device);
}

} // namespace ruvcli
