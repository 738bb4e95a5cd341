#include "JournalFiles.h"

#include "Journal.h"

#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#else
#include <windows.h>

#include <aclapi.h>
#include <vector>
#endif

namespace ruvposd {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw JournalError(JournalFailure::Unwritable,
                       "the journal's " + path.u8string() + " cannot be used: " + why);
}

#if !defined(_WIN32)

// The companions SQLite keeps beside the file.
const char* const companions[] = {"-wal", "-shm", "-journal"};

std::string systemText(int error) {
    return std::strerror(error);
}

// An open descriptor of the path that follows no link and never blocks (a
// FIFO in the file's place would otherwise hold the open).
class Handle {
  public:
    Handle(const fs::path& path, int flags, mode_t mode = 0)
        : fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)),
          error(errno) {}
    ~Handle() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd;
    int error;
};

// Only an object of the expected type is ours to change: a FIFO or device
// in the file's place keeps its mode. What another user owns is not the
// service's, even when root may write it. Modes are set with fchmod,
// whatever the umask, on the object opened.
void ownOnly(const fs::path& path, const Handle& handle, mode_t type, mode_t mode) {
    struct stat status {};
    if (::fstat(handle.fd, &status) != 0) {
        refuse(path, systemText(errno));
    }
    if ((status.st_mode & S_IFMT) != type) {
        refuse(path, type == S_IFDIR ? "it is not a directory" : "it is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        refuse(path, "it belongs to another user (uid " + std::to_string(status.st_uid) +
                         "); the journal lives only in a directory of the service's own user");
    }
    if ((status.st_mode & 07777) != mode && ::fchmod(handle.fd, mode) != 0) {
        refuse(path, "its mode cannot be set to owner-only: " + systemText(errno));
    }
}

#else

// The current user's SID, which the owner-only ACL names.
std::vector<unsigned char> currentUser(const fs::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        refuse(path, "the service's user cannot be read");
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool read =
        size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    if (!read) {
        refuse(path, "the service's user cannot be read");
    }
    return user;
}

// A DACL with one entry, the owner's full access (on the directory
// inherited by what it holds), protected from the parent's entries: what
// %ProgramData% grants to every user does not reach the journal.
void ownerOnlyAcl(const fs::path& path, DWORD inheritance) {
    std::vector<unsigned char> user = currentUser(path);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName =
        reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) {
        refuse(path, "its owner-only access list cannot be made");
    }
    std::wstring name = path.wstring();
    const DWORD set =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS) {
        refuse(path,
               "its owner-only access list cannot be set (error " + std::to_string(set) + ")");
    }
}

#endif

} // namespace

#if !defined(_WIN32)

// The parents are the state directory's; the journal's own directory is
// made 0700 and tightened to it when it exists (it is the service's).
void prepareJournalDirectory(const fs::path& directory) {
    std::error_code error;
    if (directory.has_parent_path()) {
        fs::create_directories(directory.parent_path(), error);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(directory, "it cannot be made: " + systemText(errno));
    }
    const Handle handle(directory, O_RDONLY | O_DIRECTORY);
    if (handle.fd < 0) {
        refuse(directory, handle.error == ELOOP || handle.error == ENOTDIR
                              ? "it is not a directory (a link is not followed)"
                              : systemText(handle.error));
    }
    ownOnly(directory, handle, S_IFDIR, 0700);
}

// Opened for writing without truncation: a refusal further on (a file that
// is not ours) finds its bytes as they were.
void prepareJournalFile(const fs::path& file) {
    const Handle handle(file, O_RDWR | O_CREAT, 0600);
    if (handle.fd < 0) {
        refuse(file, handle.error == ELOOP ? "it is a symbolic link" : systemText(handle.error));
    }
    ownOnly(file, handle, S_IFREG, 0600);
    for (const char* suffix : companions) {
        const fs::path companion = file.string() + suffix;
        const Handle other(companion, O_RDWR);
        if (other.fd >= 0) {
            ownOnly(companion, other, S_IFREG, 0600);
        } else if (other.error != ENOENT) {
            refuse(companion, systemText(other.error));
        }
    }
}

#else

void prepareJournalDirectory(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error || !fs::is_directory(directory, error)) {
        refuse(directory, "it cannot be made: " + error.message());
    }
    ownerOnlyAcl(directory, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
}

// The companions inherit the directory's owner-only entry; the file gets
// its own too, in case it was made before with the parent's entries.
void prepareJournalFile(const fs::path& file) {
    const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        refuse(file, "it cannot be opened (error " + std::to_string(GetLastError()) + ")");
    }
    CloseHandle(handle);
    ownerOnlyAcl(file, NO_INHERITANCE);
}

#endif

} // namespace ruvposd
