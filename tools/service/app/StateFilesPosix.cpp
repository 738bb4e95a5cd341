/*
 * Keeps the state directory, the instance lock and the token by POSIX calls, and turns each
 * refusal into a StateError. The directory has to be prepared first, because the lock and the
 * token are opened inside it without making it. Both ways to get the token end in readChecked, so
 * a token just written passes the same checks as an old one.
 */
#include "StateFiles.h"

#include "TokenText.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ruvposd {
namespace {

// The group reads and only the owner writes. The mask in readChecked is 0027, so 0640 passes and
// 0644 is refused for its 0004.
constexpr mode_t tokenMode = 0640;
constexpr mode_t directoryMode = 0750;

std::string why() {
    return std::strerror(errno);
}

// A descriptor closed on every way out.
struct Descriptor {
    // Negative when the open failed; there is nothing to close then.
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The system's generator, which blocks only until it is seeded at boot.
std::string randomToken() {
    unsigned char bytes[tokenBytes];
    std::size_t got = 0;
    // A call may give fewer bytes than asked for or be interrupted by a signal, so the loop goes
    // on from what it has until the array is full.
    while (got < tokenBytes) {
        const ssize_t n = ::getrandom(bytes + got, tokenBytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StateError("no random bytes for the token: " + why());
        got += static_cast<std::size_t>(n);
    }
    return tokenText(bytes);
}

// Opens the token without following a link, and checks that it is a
// regular file that others cannot read and, for the service that relies on
// it, its own: a reader (the POS user of its group, root) only shows it.
enum class Reader { Service, Shower };

std::string readChecked(const std::filesystem::path& file, Reader reader) {
    // The checks below ask the open descriptor, not the path, so they hold for the very file that
    // is read even if the name is changed meanwhile.
    const Descriptor in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
    if (in.fd < 0)
        throw StateError("cannot read the token " + file.string() + ": " + why());
    struct stat status {};
    if (::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw StateError("the token " + file.string() + " is not a regular file");
    if (reader == Reader::Service && status.st_uid != ::geteuid())
        throw StateError("the token " + file.string() + " belongs to another user");
    if ((status.st_mode & (S_IRWXO | S_IWGRP)) != 0)
        throw StateError("the token " + file.string() +
                         " may be read or changed by others; make it owner and group "
                         "readable only (chmod 640) or remove it for a new one");
    // Room for 64 digits and a two-character line end. A file with more digits gives more than 64
    // here and is refused, not cut to fit.
    char buffer[2 * tokenBytes + 2] = {};
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    const std::string token =
        tokenOfFile(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    if (!wellFormedToken(token))
        throw StateError("the token " + file.string() +
                         " is not 64 hex digits; remove it and ruvposd makes a new one");
    return token;
}

// Written under a temporary name and renamed into place, so that the token
// is whole or absent whatever stops the write.
void writeNew(const std::filesystem::path& file, const std::string& token) {
    // A leftover of an interrupted start would make the O_EXCL open fail, so it is removed first.
    const std::filesystem::path temporary = file.string() + ".new";
    ::unlink(temporary.c_str());
    Descriptor out{
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, tokenMode)};
    if (out.fd < 0)
        throw StateError("cannot write the token " + file.string() + ": " + why());
    const std::string text = token + "\n";
    // The umask may have taken the group's read right at the open (077 leaves 0600); fchmod sets
    // it again. The fsync puts the text on disk before the final name exists.
    const bool written =
        ::fchmod(out.fd, tokenMode) == 0 &&
        ::write(out.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(out.fd) == 0;
    // A link fails with EEXIST where a rename would replace the file, so a token that is already
    // there is never overwritten.
    if (!written || ::link(temporary.c_str(), file.c_str()) != 0) {
        // Kept because the unlink may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        // Another start made it first: that one is the token.
        if (written && error == EEXIST)
            return;
        throw StateError("cannot write the token " + file.string() + ": " + std::strerror(error));
    }
    ::unlink(temporary.c_str());
}

} // namespace

void prepareStateDirectory(const std::filesystem::path& directory) {
    if (::mkdir(directory.c_str(), directoryMode) == 0)
        return;
    // A failure to make the parents is not reported by itself: the second mkdir then fails and
    // leaves the errno that is judged below.
    if (errno == ENOENT) {
        std::error_code failure;
        std::filesystem::create_directories(directory.parent_path(), failure);
        if (::mkdir(directory.c_str(), directoryMode) == 0)
            return;
    }
    struct stat status {};
    // errno is still that of the last mkdir. Of the failures only EEXIST may go on, and lstat does
    // not follow a link, so a link to a directory is refused as well.
    if (errno != EEXIST || ::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw StateError("cannot make the state directory " + directory.string() + ": " + why());
    if (status.st_uid != ::geteuid())
        throw StateError("the state directory " + directory.string() + " belongs to another user");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw StateError("the state directory " + directory.string() +
                         " may be written by others; make it chmod 750");
}

InstanceLock::InstanceLock(const std::filesystem::path& directory) : handle(-1) {
    const std::filesystem::path file = directory / "ruvposd.lock";
    // Opened without O_TRUNC: until the lock is won, the text in the file is the pid of the
    // holder, needed for the message.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        throw StateError("cannot open " + file.string() + ": " + why());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        std::string holder(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
            holder.pop_back();
        throw StateError("another ruvposd" + (holder.empty() ? "" : " (pid " + holder + ")") +
                         " is running on the state directory " + directory.string());
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, as a shorter pid would leave the tail of a longer one: 99 written over 12345
    // would leave 45 on a second line.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        throw StateError("cannot write " + file.string() + ": " + why());
    }
    // The lock lasts as long as this descriptor stays open.
    handle = fd;
}

// Closing gives up the lock; the file stays, with the old pid in it.
InstanceLock::~InstanceLock() {
    ::close(static_cast<int>(handle));
}

std::string loadOrMakeToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    struct stat status {};
    // Only a missing name leads to a new token. Anything else under that name, even a dangling
    // link, is left for readChecked to judge.
    if (::lstat(file.c_str(), &status) != 0 && errno == ENOENT)
        writeNew(file, randomToken());
    return readChecked(file, Reader::Service);
}

std::string readToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 && errno == ENOENT)
        throw StateError("no token in " + directory.string() +
                         " yet: ruvposd makes it when it first starts");
    return readChecked(file, Reader::Shower);
}

} // namespace ruvposd
