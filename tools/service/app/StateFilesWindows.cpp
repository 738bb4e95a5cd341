#include "StateFiles.h"

#include "TokenText.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <string>

namespace ruvposd {
namespace {

std::string why() {
    return "error " + std::to_string(::GetLastError());
}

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

// The directory's own ACL, not inherited: full control for its owner (the
// service's account), SYSTEM and Administrators; the files in it inherit it.
void restrictToOwner(const std::filesystem::path& directory) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor,
            nullptr))
        throw StateError("cannot make the state directory's access list: " + why());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    const DWORD result =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(directory.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(descriptor);
    if (result != ERROR_SUCCESS)
        throw StateError("cannot restrict the state directory " + directory.string() + ": error " +
                         std::to_string(result));
}

std::string readChecked(const std::filesystem::path& file) {
    const Handle in{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (in.value == INVALID_HANDLE_VALUE)
        throw StateError("cannot read the token " + file.string() + ": " + why());
    char buffer[2 * tokenBytes + 2] = {};
    DWORD got = 0;
    ::ReadFile(in.value, buffer, sizeof buffer, &got, nullptr);
    const std::string token = tokenOfFile(std::string(buffer, got));
    if (!wellFormedToken(token))
        throw StateError("the token " + file.string() +
                         " is not 64 hex digits; remove it and ruvposd makes a new one");
    return token;
}

void writeNew(const std::filesystem::path& file, const std::string& token) {
    const std::filesystem::path temporary = file.wstring() + L".new";
    ::DeleteFileW(temporary.c_str());
    {
        const Handle out{::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (out.value == INVALID_HANDLE_VALUE)
            throw StateError("cannot write the token " + file.string() + ": " + why());
        const std::string text = token + "\n";
        DWORD wrote = 0;
        if (!::WriteFile(out.value, text.data(), static_cast<DWORD>(text.size()), &wrote,
                         nullptr) ||
            wrote != text.size() || !::FlushFileBuffers(out.value)) {
            const std::string failure = why();
            ::DeleteFileW(temporary.c_str());
            throw StateError("cannot write the token " + file.string() + ": " + failure);
        }
    }
    if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const std::string failure = why();
        ::DeleteFileW(temporary.c_str());
        throw StateError("cannot write the token " + file.string() + ": " + failure);
    }
}

} // namespace

void prepareStateDirectory(const std::filesystem::path& directory) {
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure)
        throw StateError("cannot make the state directory " + directory.string() + ": " +
                         failure.message());
    restrictToOwner(directory);
}

InstanceLock::InstanceLock(const std::filesystem::path& directory) : handle(-1) {
    const std::filesystem::path file = directory / "ruvposd.lock";
    // No sharing for writing: a second instance's open fails at once.
    const HANDLE lock = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION)
            throw StateError("another ruvposd is running on the state directory " +
                             directory.string());
        throw StateError("cannot open " + file.string() + ": " + why());
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
    DWORD wrote = 0;
    ::SetEndOfFile(lock);
    ::WriteFile(lock, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr);
    handle = reinterpret_cast<std::intptr_t>(lock);
}

InstanceLock::~InstanceLock() {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::string loadOrMakeToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND)
        writeNew(file, randomToken());
    return readChecked(file);
}

std::string readToken(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "token";
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw StateError("no token in " + directory.string() +
                         " yet: ruvposd makes it when it first starts");
    return readChecked(file);
}

} // namespace ruvposd
