/*
 * Starts and runs one worker over two pipes, one for each direction, and keeps the process, its
 * job and the service's pipe ends as raw handles. The constructor builds these in locals and fills
 * the members only once the process exists. send() and closeInput() share mutex_ because both use
 * input_, while receive() takes no lock, so a blocked read does not hold up a write. reap() sets
 * reaped_, which tells the destructor whether it must still kill the worker and wait for it.
 */
#include "WorkerProcess.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace ruvposd {
namespace {

std::runtime_error startFailure(const std::filesystem::path& program, const char* step) {
    return std::runtime_error("cannot start the worker " + program.string() + ": " + step +
                              " failed with error " + std::to_string(::GetLastError()));
}

// A handle closed with its scope unless released.
struct Owned {
    HANDLE handle = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        // Both values mean "no handle": CreateFileW reports failure with INVALID_HANDLE_VALUE,
        // while an Owned that was never filled holds null.
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    // Passes ownership to the caller; the destructor then finds null and closes nothing.
    HANDLE release() {
        HANDLE out = handle;
        handle = nullptr;
        return out;
    }
};

// A handle in PROC_THREAD_ATTRIBUTE_HANDLE_LIST must be inheritable, so the
// worker's are marked so only while CreateProcessW runs, one start at a
// time; the list keeps every other inheritable handle of the service from
// the worker.
std::mutex starting;

void inheritable(HANDLE handle, bool inherit) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0);
}

// A job that kills the worker when its last handle, the service's, closes:
// also when the service is killed. A service that runs in a job of its own
// that forbids it (before Windows 8) goes without: the end of the
// worker's input ends it too.
HANDLE killingJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        // Null is not a failed start: the constructor goes on without a job.
        return nullptr;
    }
    return job;
}

} // namespace

WorkerProcess::WorkerProcess(const std::filesystem::path& program) {
    // The three child handles close when the constructor returns. If the service kept childOutput
    // open, the pipe would still have a writer after the worker's exit and receive() would never
    // see the end.
    Owned childInput;
    Owned input;
    Owned output;
    Owned childOutput;
    Owned childErrors;
    if (!::CreatePipe(&childInput.handle, &input.handle, nullptr, 0) ||
        !::CreatePipe(&output.handle, &childOutput.handle, nullptr, 0)) {
        throw startFailure(program, "CreatePipe");
    }
    // The service's standard error, or NUL when it has none.
    const HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
    // The worker gets a duplicate, so marking it inheritable and closing it later leave the
    // service's own standard error as it was.
    if (errors == nullptr || errors == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), errors, ::GetCurrentProcess(),
                           &childErrors.handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        childErrors.handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (childErrors.handle == INVALID_HANDLE_VALUE) {
            throw startFailure(program, "CreateFileW NUL");
        }
    }
    // The attribute list keeps a pointer to this array and not a copy, so the array must live
    // until the list is deleted.
    HANDLE handed[] = {childInput.handle, childOutput.handle, childErrors.handle};
    // The first call has no buffer and is expected to fail; it only stores the needed byte count
    // in `size`.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        throw startFailure(program, "InitializeProcThreadAttributeList");
    }
    const bool listed =
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                    sizeof handed, nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT requires for
    // lpAttributeList to be read.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput.handle;
    startup.StartupInfo.hStdOutput = childOutput.handle;
    startup.StartupInfo.hStdError = childErrors.handle;
    startup.lpAttributeList = attributes;
    const std::wstring path = program.wstring();
    // The quotes keep a path with spaces as one argument. The string is not const because
    // CreateProcessW may write into its command line.
    std::wstring command = L"\"" + path + L"\" worker";
    PROCESS_INFORMATION started{};
    bool created = false;
    if (listed) {
        const std::lock_guard<std::mutex> lock(starting);
        for (HANDLE handle : handed) {
            inheritable(handle, true);
        }
        // Inheritance must be on for the handle list to work. The worker starts suspended so that
        // none of its code runs before it is put in the job.
        created = ::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   nullptr, &startup.StartupInfo, &started) != 0;
        for (HANDLE handle : handed) {
            inheritable(handle, false);
        }
    }
    ::DeleteProcThreadAttributeList(attributes);
    if (!created) {
        throw startFailure(program, listed ? "CreateProcessW" : "UpdateProcThreadAttribute");
    }
    job_ = killingJob();
    if (job_ != nullptr && !::AssignProcessToJobObject(job_, started.hProcess)) {
        ::CloseHandle(job_);
        job_ = nullptr;
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    // Nothing after this point throws. On an earlier throw the destructor does not run, and the
    // Owned locals close the pipes instead.
    process_ = started.hProcess;
    input_ = input.release();
    output_ = output.release();
}

WorkerProcess::~WorkerProcess() {
    bool reaped = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reaped = reaped_;
    }
    // The worker must have ended before its handles close: kill() only requests the end, and
    // reap() waits for it.
    if (!reaped) {
        kill();
        reap();
    }
    closeInput();
    ::CloseHandle(output_);
    ::CloseHandle(process_);
    if (job_ != nullptr) {
        ::CloseHandle(job_);
    }
}

bool WorkerProcess::send(const std::string& bytes) {
    // Held for the whole message, so that two senders cannot mix their bytes and closeInput()
    // cannot close the handle during a write.
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (input_ != nullptr && done < bytes.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(input_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &wrote, nullptr) ||
            wrote == 0) {
            return false;
        }
        done += wrote;
    }
    // After closeInput() the loop is skipped and `done` stays 0, so this is false for any bytes
    // and true for an empty string.
    return done == bytes.size();
}

std::size_t WorkerProcess::receive(char* buffer, std::size_t size) {
    DWORD got = 0;
    // Once the worker's end is closed and the pipe is drained, ReadFile fails; any failure is told
    // as the end of output.
    if (!::ReadFile(output_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return 0;
    }
    return got;
}

void WorkerProcess::closeInput() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (input_ != nullptr) {
        ::CloseHandle(input_);
        // Null makes a second call do nothing and lets send() see that the input is closed.
        input_ = nullptr;
    }
}

bool WorkerProcess::exitedWithin(std::chrono::milliseconds limit) {
    // A process handle stays signalled after the exit, so asking here takes nothing away from a
    // later reap().
    return ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void WorkerProcess::kill() {
    // The handle keeps the process's number from reuse until it is closed.
    ::TerminateProcess(process_, ERROR_PROCESS_ABORTED);
}

// Waits first, since a running process has no final exit code yet, and locks only afterwards, so
// send() and closeInput() are not held up meanwhile. A worker ended by kill() reads "exited with
// status 1067", the value of ERROR_PROCESS_ABORTED.
std::string WorkerProcess::reap() {
    ::WaitForSingleObject(process_, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    const std::lock_guard<std::mutex> lock(mutex_);
    reaped_ = true;
    return "the worker exited with status " + std::to_string(status);
}

} // namespace ruvposd
