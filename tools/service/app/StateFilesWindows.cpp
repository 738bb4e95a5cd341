/*
 * Does for Windows what the state directory, lock and token need, with access lists in place of
 * mode bits and a sharing mode as the lock. The directory comes first: its owner is checked before
 * its access list is set, and the files made in it later inherit that list. The token then gets a
 * list of its own at each start of the service, before it is read. Accounts are compared and
 * written into the lists as SID text, which does not depend on the system's language.
 */
#include "StateFiles.h"

#include "Log.h"
#include "TokenText.h"
#include "WindowsService.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <string>

namespace ruvposd {

namespace {

// Reads the thread's last error, which a later call may replace. Where a clean-up comes before the
// throw, writeNew therefore takes this text first.
std::string why() {
    return "error " + std::to_string(::GetLastError());
}

// Closes on every way out. CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, hence
// the comparison.
struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE)
            ::CloseHandle(value);
    }
};

std::string randomToken() {
    unsigned char bytes[tokenBytes];
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, bytes, tokenBytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw StateError("no random bytes for the token");
    return tokenText(bytes);
}

// The system allocates the text, so it is copied and then given back with LocalFree.
std::wstring sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        throw StateError("cannot name the service's account: " + why());
    const std::wstring named = text;
    ::LocalFree(text);
    return named;
}

// The account the service runs as (LocalSystem when the Service Control
// Manager starts it).
std::wstring serviceAccount() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        throw StateError("cannot read the service's account: " + why());
    // Asked without a buffer, the call fails but tells the size needed; the second call fills a
    // buffer of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    const bool read =
        size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!read)
        throw StateError("cannot read the service's account: " + why());
    // The SID lies in the same buffer that TOKEN_USER points into, so it is turned into text while
    // user still exists.
    return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// The local group of the POS program's user, which `ruvposd install` makes;
// empty, and said once, when there is none.
std::wstring tokenReaders() {
    // Again two calls, the first for the sizes alone. The domain's name is not used afterwards,
    // but the lookup needs room for it.
    DWORD size = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, tokenReadersGroup, nullptr, &size, nullptr, &domainSize, &use);
    std::string sid(size, '\0');
    std::wstring domain(domainSize, L'\0');
    if (size == 0 || !::LookupAccountNameW(nullptr, tokenReadersGroup, sid.data(), &size,
                                           domain.data(), &domainSize, &use)) {
        // A static's initializer runs once in a process, so the line is logged once although the
        // directory and the token both ask for the group.
        static const bool said = [] {
            logLine("there is no local group \"" RUVPOSD_TOKEN_READERS
                    "\" (ruvposd install makes it): only "
                    "the service's account and Administrators may read the token");
            return true;
        }();
        (void)said;
        // The callers take an empty text as no group and leave its entry out of the list.
        return {};
    }
    return sidText(sid.data());
}

// A file's or directory's own access list, not inherited from
// %ProgramData%, whose entries give every user read access.
void setAccess(const std::filesystem::path& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        throw StateError("cannot make the access list of " + path.string() + ": " + why());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    // The protected flag is what cuts off inheritance from the parent. acl points into descriptor,
    // which is therefore freed only after this call.
    const DWORD result =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(descriptor);
    // This function returns its error instead of setting the last error, so why() would not show
    // it.
    if (result != ERROR_SUCCESS)
        throw StateError("cannot restrict " + path.string() + ": error " + std::to_string(result));
}

// Every user may make a directory in %ProgramData%, and its owner may give
// itself access again whenever it likes: a state directory made before the
// service's first start by another account, or a link to elsewhere, is
// refused, never taken over.
void refuseForeign(const std::filesystem::path& directory) {
    // These are the attributes of the link itself, not of its target, so a junction or symbolic
    // link shows here.
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw StateError("the state directory " + directory.string() +
                         " is a link; remove it, and ruvposd makes the directory");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        ::GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS)
        throw StateError("cannot read the owner of the state directory " + directory.string() +
                         ": error " + std::to_string(read));
    std::wstring named;
    // owner points into descriptor, so the SID becomes text before the free; sidText may throw,
    // and the descriptor is freed on that way too.
    try {
        named = sidText(owner);
    } catch (...) {
        ::LocalFree(descriptor);
        throw;
    }
    ::LocalFree(descriptor);
    // SYSTEM and Administrators, besides the service's own account.
    if (named != serviceAccount() && named != L"S-1-5-18" && named != L"S-1-5-32-544") {
        // SID text is plain ASCII, so narrowing each character loses nothing.
        std::string shown;
        for (const wchar_t c : named)
            shown += static_cast<char>(c);
        throw StateError("the state directory " + directory.string() +
                         " belongs to another account (" + shown +
                         "); remove it, and ruvposd makes it anew");
    }
}

// Full control for the service's account, SYSTEM and Administrators, which
// what the directory holds inherits; the POS user's group may list the
// directory (not what it holds) and read the token.
void restrictStateDirectory(const std::filesystem::path& directory) {
    const std::wstring account = serviceAccount();
    // P shuts out inherited entries, and OICI hands these three on to files and subdirectories.
    // When the service runs as SYSTEM, its account is listed twice with the same rights.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + account + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    // Without OICI this entry stops at the directory, so the lock and the other files do not open
    // to the group.
    if (const std::wstring group = tokenReaders(); !group.empty())
        sddl += L"(A;;0x1200a9;;;" + group + L")";
    setAccess(directory, sddl);
}

void restrictToken(const std::filesystem::path& file) {
    const std::wstring account = serviceAccount();
    // Entries for a single file, so there are no inheritance flags. The group gets FR, to read but
    // not to change.
    std::wstring sddl = L"D:P(A;;FA;;;" + account + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    if (const std::wstring group = tokenReaders(); !group.empty())
        sddl += L"(A;;FR;;;" + group + L")";
    setAccess(file, sddl);
}

std::string readChecked(const std::filesystem::path& file) {
    // Opens a link itself rather than the file it points to, so the text of another file is not
    // taken for the token.
    const Handle in{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (in.value == INVALID_HANDLE_VALUE)
        throw StateError("cannot read the token " + file.string() + ": " + why());
    // Room for 64 digits and CR LF; a file with more digits is too long after trimming and is
    // refused.
    char buffer[2 * tokenBytes + 2] = {};
    DWORD got = 0;
    ::ReadFile(in.value, buffer, sizeof buffer, &got, nullptr);
    // A failed read leaves got at 0, and the empty text is then refused as malformed.
    const std::string token = tokenOfFile(std::string(buffer, got));
    if (!wellFormedToken(token))
        throw StateError("the token " + file.string() +
                         " is not 64 hex digits; remove it and ruvposd makes a new one");
    return token;
}

void writeNew(const std::filesystem::path& file, const std::string& token) {
    // CREATE_NEW fails on an existing file, so what an interrupted start left under this name is
    // deleted first.
    const std::filesystem::path temporary = file.wstring() + L".new";
    ::DeleteFileW(temporary.c_str());
    {
        // The file inherits the directory's entries, without the group's; restrictToken adds that
        // later. The block closes the handle before the move, which would fail while the file is
        // open without sharing.
        const Handle out{::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (out.value == INVALID_HANDLE_VALUE)
            throw StateError("cannot write the token " + file.string() + ": " + why());
        const std::string text = token + "\n";
        DWORD wrote = 0;
        // A short write counts as a failure, and the flush puts the text on disk before the file
        // gets its final name.
        if (!::WriteFile(out.value, text.data(), static_cast<DWORD>(text.size()), &wrote,
                         nullptr) ||
            wrote != text.size() || !::FlushFileBuffers(out.value)) {
            const std::string failure = why();
            ::DeleteFileW(temporary.c_str());
            throw StateError("cannot write the token " + file.string() + ": " + failure);
        }
    }
    // Without the flag to replace, the move fails when a token already exists, so that one is
    // never overwritten.
    if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const std::string failure = why();
        ::DeleteFileW(temporary.c_str());
        throw StateError("cannot write the token " + file.string() + ": " + failure);
    }
}

// The pid the holder of the lock wrote, read past its lock: it shares
// reading, and this open leaves it its writing.
std::string lockHolder(const std::filesystem::path& file) {
    // The holder has the file open for writing, so this open must share writing or it would fail
    // as well.
    const Handle in{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (in.value == INVALID_HANDLE_VALUE)
        return "";
    char buffer[32] = {};
    DWORD got = 0;
    if (!::ReadFile(in.value, buffer, sizeof buffer - 1, &got, nullptr))
        return "";
    const std::string text = tokenOfFile(std::string(buffer, got));
    // Only digits go into the message: a file with 4711 and CR LF gives 4711, while other text
    // gives an empty string and the message leaves the pid out.
    return text.find_first_not_of("0123456789") == std::string::npos ? text : "";
}

} // namespace

void prepareStateDirectory(const std::filesystem::path& directory) {
    std::error_code failure;
    // An existing directory is no error here, so new and old ones alike pass the two steps below.
    std::filesystem::create_directories(directory, failure);
    if (failure)
        throw StateError("cannot make the state directory " + directory.string() + ": " +
                         failure.message());
    // Must come before the new access list: a directory of another account is refused untouched.
    refuseForeign(directory);
    restrictStateDirectory(directory);
}

InstanceLock::InstanceLock(const std::filesystem::path& directory) : handle(-1) {
    const std::filesystem::path file = directory / "ruvposd.lock";
    // No sharing for writing: a second instance's open fails at once.
    const HANDLE lock = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        // Only this error means a running instance; others, such as denied access, are reported as
        // they are.
        if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            const std::string holder = lockHolder(file);
            throw StateError("another ruvposd" + (holder.empty() ? "" : " (pid " + holder + ")") +
                             " is running on the state directory " + directory.string());
        }
        throw StateError("cannot open " + file.string() + ": " + why());
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
    // OPEN_ALWAYS keeps the old text, and a new handle stands at position 0, so SetEndOfFile
    // empties the file before the pid is written. The pid serves only the message of a second
    // instance; the lock is the open handle.
    DWORD wrote = 0;
    ::SetEndOfFile(lock);
    ::WriteFile(lock, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr);
    handle = reinterpret_cast<std::intptr_t>(lock);
}

// Closing the handle ends the lock; the file remains.
InstanceLock::~InstanceLock() {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::string loadOrMakeToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    // Only a file that is not there leads to a new token; if its attributes cannot be read for
    // another reason, nothing is written.
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND)
        writeNew(file, randomToken());
    // Again at each start: the group may have been made since.
    restrictToken(file);
    return readChecked(file);
}

std::string readToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    // A reader leaves the access list alone, since changing it is the service's task in
    // loadOrMakeToken.
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw StateError("no token in " + directory.string() +
                         " yet: ruvposd makes it when it first starts");
    return readChecked(file);
}

} // namespace ruvposd
