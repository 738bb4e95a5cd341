"""README.txt of the Windows SDK archive, as an integrator reads it on Windows.

check(checks, top) checks, in the unpacked archive at `top`:
  - every line of README.txt ends in CRLF, as Notepad of every Windows shows
    it;
  - every file that README.txt names is in the archive (the integrator's own
    files that its examples name apart);
  - the Windows version that README.txt states for each DLL and program is
    the one its PE header and its imports give: the later of the header's
    operating-system and subsystem versions and the first Windows that has
    every function it imports.
"""

import glob
import os
import re
import subprocess

# Files of the integrator's own that README.txt's examples name: the
# register's source and jar, JNA's jar as its project publishes it, and the
# names of a signed DLL and its copy without the signature.
OWN_FILES = {"register.c", "register.jar", "jna.jar", "signed.dll", "unsigned.dll"}
# What a name of a file of the archive ends in.
NAMED = re.compile(r"[\w.:\\/*-]*[\w*]\.(?:dll\.a|dll|lib|def|pdb|map|exe|h|c|cs|pas|java|jar|md|txt)\b")

WINDOWS = {(5, 1): "Windows XP", (5, 2): "Windows XP x64", (6, 0): "Windows Vista",
           (6, 1): "Windows 7", (6, 2): "Windows 8", (6, 3): "Windows 8.1",
           (10, 0): "Windows 10"}
# The first Windows that has each function that the binaries import. XP is
# the oldest: the MinGW-w64 run-time that they are built with supports
# nothing older, so (5, 1) stands for "XP or earlier". msvcrt.dll is
# Windows' own C run-time, there in every version. A function not listed
# here fails the check until its first version is added.
XP_OR_EARLIER = (5, 1)
FIRST_WINDOWS = {
    (5, 1): """
        CloseHandle CreateEventA CreateEventW CreateFileA CreateFileW CreateIoCompletionPort
        CreateSemaphoreW CreateThread DeleteCriticalSection EnterCriticalSection
        FlushFileBuffers FormatMessageA FreeLibrary GetCommState GetCommTimeouts
        GetConsoleMode GetCurrentThreadId GetEnvironmentVariableW GetFileAttributesExW
        GetFileAttributesW GetFileInformationByHandle GetFileType GetLastError GetModuleHandleA
        GetModuleHandleW GetOverlappedResult GetProcAddress GetQueuedCompletionStatus
        GetStartupInfoA
        GetStdHandle GetSystemTime GetSystemTimeAsFileTime GetTempFileNameW GetTempPathW
        GetTimeZoneInformation InitializeCriticalSection InitializeCriticalSectionAndSpinCount
        IsDBCSLeadByteEx LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree
        MultiByteToWideChar PostQueuedCompletionStatus PurgeComm QueryDosDeviceA QueueUserAPC
        RaiseException ReadFile ReleaseSemaphore SetCommState SetCommTimeouts
        SetConsoleCtrlHandler SetEnvironmentVariableW SetEvent SetFilePointerEx SetLastError
        SetUnhandledExceptionFilter SetWaitableTimer Sleep SleepEx TerminateThread TlsAlloc
        TlsFree TlsGetValue TlsSetValue VerSetConditionMask VerifyVersionInfoA VirtualProtect
        VirtualQuery WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte
        WriteConsoleW WriteFile
        CryptAcquireContextA CryptGenRandom CryptReleaseContext RegCloseKey RegEnumValueA
        RegOpenKeyExA
        WSACleanup WSAStartup
        AddVectoredExceptionHandler AreFileApisANSI AssignProcessToJobObject CreateFileMappingW
        CreateHardLinkW CreateJobObjectW CreateMutexW CreatePipe CreateProcessW CreateSemaphoreA
        CreateWaitableTimerA DeleteFileA DeleteFileW DuplicateHandle FileTimeToSystemTime
        FindFirstVolumeW FindNextVolumeW FindVolumeClose FlushViewOfFile FormatMessageW
        GetCurrentProcess GetCurrentProcessId GetCurrentThread GetDiskFreeSpaceA
        GetDiskFreeSpaceExW GetDiskFreeSpaceW GetExitCodeProcess GetFileAttributesA GetFileSize
        GetFileSizeEx GetFullPathNameA GetFullPathNameW GetHandleInformation GetModuleFileNameW
        GetProcessAffinityMask GetProcessHeap GetProcessTimes GetSystemInfo
        GetSystemTimeAdjustment GetTempPathA GetThreadContext GetThreadPriority GetThreadTimes
        GetTickCount GetVolumeInformationW HeapAlloc HeapCompact HeapCreate HeapDestroy HeapFree
        HeapReAlloc HeapSize HeapValidate IsDebuggerPresent LockFile LockFileEx MapViewOfFile
        MoveFileExW OpenProcess OutputDebugStringA OutputDebugStringW QueryPerformanceCounter
        QueryPerformanceFrequency RemoveDirectoryW RemoveVectoredExceptionHandler ResetEvent
        ResumeThread SetEndOfFile SetFilePointer SetHandleInformation SetInformationJobObject
        SetProcessAffinityMask SetStdHandle SetSystemTime SetThreadContext SetThreadPriority
        SuspendThread SystemTimeToFileTime TerminateProcess TryEnterCriticalSection UnlockFile
        UnlockFileEx UnmapViewOfFile WaitForSingleObjectEx
        ChangeServiceConfig2W CloseServiceHandle ControlService ConvertSidToStringSidW
        ConvertStringSecurityDescriptorToSecurityDescriptorW CreateServiceW DeleteService
        DeregisterEventSource GetSecurityDescriptorDacl GetTokenInformation LookupAccountNameW
        OpenProcessToken OpenSCManagerW OpenServiceW QueryServiceStatus RegisterEventSourceW
        RegisterServiceCtrlHandlerExW ReportEventW SetEntriesInAclW SetNamedSecurityInfoW
        SetServiceStatus StartServiceCtrlDispatcherW StartServiceW GetNamedSecurityInfoW
        GetExtendedTcpTable NetLocalGroupAdd ShellExecuteW AcceptEx GetAcceptExSockaddrs
        WSAAddressToStringA WSAGetLastError WSARecv WSASend WSASetLastError WSASocketW
        WSAStringToAddressA bind closesocket getsockname htonl htons ioctlsocket listen ntohl
        ntohs setsockopt shutdown""",
    # The unwinding of 64-bit Windows, there since its first version.
    (5, 2): "RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind "
            "__C_specific_handler",
    # Slim reader/writer locks and condition variables; ruvposd.exe's CNG
    # random bytes, the worker's handle list, the 64-bit tick count and a
    # process's image name.
    (6, 0): "AcquireSRWLockExclusive ReleaseSRWLockExclusive SleepConditionVariableSRW "
            "WakeAllConditionVariable BCryptGenRandom InitializeProcThreadAttributeList "
            "UpdateProcThreadAttribute DeleteProcThreadAttributeList GetTickCount64 "
            "QueryFullProcessImageNameW",
}
FIRST = {name: version for version, names in FIRST_WINDOWS.items() for name in names.split()}
STATED = re.compile(r"^\s+((?:x86|x64)\\[^\s,]+(?:,\s*(?:x86|x64)\\[^\s,]+)*)\s+(.+?) \((\d+)\.(\d+)\) "
                    r"or later\s*$")


def archive_files(top):
    files = []
    for directory, _, names in os.walk(top):
        files += [os.path.relpath(os.path.join(directory, name), top).replace(os.sep, "/")
                  for name in names]
    return files


def check_line_ends(checks, data):
    lines = data.split(b"\n")
    bare = [number for number, line in enumerate(lines[:-1], 1) if not line.endswith(b"\r")]
    checks.check(data.endswith(b"\r\n") and not bare, "README.txt's lines end in CRLF",
                 f"lines without CR: {bare[:5]}{' ...' if len(bare) > 5 else ''}")


def check_named_files(checks, top, text):
    files = archive_files(top)
    names = {os.path.basename(path) for path in files}
    absent = []
    for name in sorted(set(NAMED.findall(text))):
        path = name.replace("\\", "/")
        if os.path.basename(path) in OWN_FILES or re.match(r"[A-Za-z]:/", path):
            continue
        found = glob.glob(os.path.join(top, path)) if "/" in path else path in names
        if not found:
            absent.append(name)
    checks.check(not absent, "every file that README.txt names is in the archive",
                 f"not in it: {absent}")


def pe_minimum(path):
    """The later of the PE header's versions and its imports' first Windows,
    and the imports that FIRST does not know."""
    dump = subprocess.run(["objdump", "-p", path], capture_output=True, text=True,
                          check=True).stdout
    header = dict(re.findall(r"^(Major|Minor)OSystemVersion\s+(\d+)", dump, re.M))
    subsystem = dict(re.findall(r"^(Major|Minor)SubsystemVersion\s+(\d+)", dump, re.M))
    versions = [(int(header["Major"]), int(header["Minor"])),
                (int(subsystem["Major"]), int(subsystem["Minor"])), XP_OR_EARLIER]
    unknown = []
    library = None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            library = named.group(1).lower()
            continue
        imported = re.match(r"\t[0-9a-f]+\t\s+\d+\s+(\S+)", line)
        if not imported or library in (None, "msvcrt.dll", "ruvposinterface.dll"):
            continue
        function = imported.group(1)
        if function in FIRST:
            versions.append(FIRST[function])
        else:
            unknown.append(f"{library}!{function}")
    return max(versions), unknown


def check_windows_versions(checks, top, text):
    stated = {}
    for line in text.splitlines():
        match = STATED.match(line)
        if match:
            for name in re.split(r",\s*", match.group(1)):
                stated[name.replace("\\", "/")] = (match.group(2),
                                                   (int(match.group(3)), int(match.group(4))))
    binaries = sorted(path for path in archive_files(top) if path.endswith((".dll", ".exe")))
    checks.check(sorted(stated) == binaries,
                 "README.txt states the Windows version of each DLL and program",
                 f"it states {sorted(stated)}, the archive has {binaries}")
    for path in binaries:
        if path not in stated:
            continue
        minimum, unknown = pe_minimum(os.path.join(top, path))
        if not checks.check(not unknown, f"the first Windows of each function {path} imports "
                            "is known", f"add {unknown} to FIRST_WINDOWS of {__file__}"):
            continue
        name, version = stated[path]
        expected = f"{WINDOWS.get(minimum, '?')} ({minimum[0]}.{minimum[1]})"
        checks.check(version == minimum and name == WINDOWS.get(minimum),
                     f"README.txt gives {path} the Windows that its header and imports need, "
                     f"{expected}", f"it states {name} ({version[0]}.{version[1]})")


def check(checks, top):
    path = os.path.join(top, "README.txt")
    if not os.path.isfile(path):
        return
    with open(path, "rb") as readme:
        data = readme.read()
    check_line_ends(checks, data)
    text = data.decode("utf-8").replace("\r\n", "\n")
    check_named_files(checks, top, text)
    check_windows_versions(checks, top, text)
