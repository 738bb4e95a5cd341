/*
 * Installs, removes, starts and stops the service through the Service Control Manager, and runs as
 * that service when the manager starts the process. The commands keep their handles in
 * ServiceHandle, throw StateError on failure and wait by polling. On the service's side,
 * runAsService puts the options and the serve function into the shared `state`, and the dispatcher
 * calls serviceMain, which runs serve on its own thread. A stop arrives in onControl, which passes
 * the request on and starts a thread that keeps reporting until serviceMain reports
 * SERVICE_STOPPED. Every status goes out through report, under the guard.
 */
#include "WindowsService.h"

#include "EventLog.h"
#include "Log.h"
#include "ServiceCommandLine.h"
#include "StateFiles.h"

#include <windows.h>

#include <lm.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace ruvposd {

namespace {

// The key under which the service is created, opened and given its control handler. A changed name
// would leave services installed under the old one out of reach of remove, start and stop.
const wchar_t serviceName[] = L"ruvposd";
const wchar_t displayName[] = L"RuvPos payment service";
// How long `stop` waits for the service to end: a card-holder may still be
// at the terminal, so the bound is generous, and saying it passed is no
// failure of the stop, which goes on.
constexpr auto stopBound = std::chrono::seconds(120);
constexpr auto startBound = std::chrono::seconds(60);

// The default argument reads the last error at the call, so call this straight after the API that
// failed. Callers that test the code first save it and pass it in, as does the group's maker,
// whose API returns its error instead of setting it.
std::string failure(const std::string& what, DWORD error = ::GetLastError()) {
    std::string text = what + ": error " + std::to_string(error);
    if (error == ERROR_ACCESS_DENIED)
        text += " (run it as Administrator)";
    return text;
}

// Closes the handle at the end of the scope, also when a StateError leaves it. Keep it where it is
// made: a copy would close the same handle twice.
struct ServiceHandle {
    SC_HANDLE value;
    ~ServiceHandle() {
        if (value != nullptr)
            ::CloseServiceHandle(value);
    }
};

SC_HANDLE manager(DWORD access) {
    const SC_HANDLE opened = ::OpenSCManagerW(nullptr, nullptr, access);
    if (opened == nullptr)
        throw StateError(failure("cannot open the Service Control Manager"));
    return opened;
}

// Asks only for the rights in `access`, so each command can fail here on a missing right before it
// changes anything.
SC_HANDLE installed(SC_HANDLE scm, DWORD access) {
    const SC_HANDLE opened = ::OpenServiceW(scm, serviceName, access);
    if (opened == nullptr) {
        // Saved at once, since later calls may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            throw StateError("the service ruvposd is not installed (ruvposd install)");
        throw StateError(failure("cannot open the service ruvposd", error));
    }
    return opened;
}

SERVICE_STATUS queried(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status))
        throw StateError(failure("cannot read the service's state"));
    return status;
}

// Waits while the service is in `passing`; returns its state then, or the
// state it still has when the bound has passed.
SERVICE_STATUS awaitLeaving(SC_HANDLE service, DWORD passing, std::chrono::seconds bound) {
    // The steady clock keeps the bound right when the system's time is changed during the wait.
    // The state is read at least once, whatever the bound, then every 200 ms: about 600 times in
    // 120 s.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    SERVICE_STATUS status = queried(service);
    while (status.dwCurrentState == passing && std::chrono::steady_clock::now() < deadline) {
        ::Sleep(200);
        status = queried(service);
    }
    return status;
}

// The specific code means something only when the Win32 code is ERROR_SERVICE_SPECIFIC_ERROR, the
// pair that serviceMain sets for a non-zero status. A status of 1 therefore reads "exit status 1";
// anything else is a system error.
std::string exitText(const SERVICE_STATUS& status) {
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        return "exit status " + std::to_string(status.dwServiceSpecificExitCode);
    return "error " + std::to_string(status.dwWin32ExitCode);
}

// Restarts 5, 10 and 30 s after the first, second and later failures (the
// count starts again after a day without one); a stop with a non-zero exit
// status counts as a failure, not only a crash.
void setRecovery(SC_HANDLE service) {
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failureActions{};
    // In seconds, 86400, while the delays above are in milliseconds.
    failureActions.dwResetPeriod = 24 * 60 * 60;
    failureActions.cActions = 3;
    failureActions.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions))
        throw StateError(failure("cannot set the service's recovery"));
    // Without this flag the manager acts only when the process ends without reporting
    // SERVICE_STOPPED. serviceMain does report it after a failure, so the restarts would not
    // follow.
    SERVICE_FAILURE_ACTIONS_FLAG onExit{TRUE};
    if (::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExit))
        return;
    // Every Windows since Vista takes it; Wine's manager does not.
    if (::GetLastError() != ERROR_INVALID_LEVEL)
        throw StateError(failure("cannot set the service's recovery on a failed exit"));
    std::printf("this Service Control Manager knows no recovery on a failed exit (error %lu): "
                "only a crash restarts the service\n",
                static_cast<unsigned long>(ERROR_INVALID_LEVEL));
}

// The structures take pointers to writable text, hence the local array. The preshutdown time is in
// milliseconds: 180000 is three minutes, longer than stopBound.
void describe(SC_HANDLE service) {
    wchar_t text[] = L"Card-payment terminal service of RuvPosInterface: its operations over "
                     L"HTTP on loopback, every step journalled.";
    SERVICE_DESCRIPTIONW description{text};
    ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    // A stop at the system's shutdown waits for a running dialogue longer
    // than a plain shutdown allows.
    SERVICE_PRESHUTDOWN_INFO preshutdown{180000};
    ::ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
}

void makeTokenReadersGroup() {
    wchar_t comment[] = L"May read the token of the RuvPos payment service (ruvposd token)";
    LOCALGROUP_INFO_1 group{const_cast<wchar_t*>(tokenReadersGroup), comment};
    // Level 1 is the structure with name and comment. A group that is there already, from an
    // earlier install for example, is left as it is with its members.
    const NET_API_STATUS made =
        ::NetLocalGroupAdd(nullptr, 1, reinterpret_cast<BYTE*>(&group), nullptr);
    if (made == NERR_Success)
        std::printf("made the local group \"" RUVPOSD_TOKEN_READERS
                    "\": add the POS program's user to it\n");
    else if (made != NERR_GroupExists && made != ERROR_ALIAS_EXISTS)
        throw StateError(
            failure("cannot make the local group \"" RUVPOSD_TOKEN_READERS "\"", made));
}

// The service's side of the manager.
struct ServiceState {
    // Guards the status, the ticking thread's handle and the reports, which the service's thread,
    // the control handler and the ticking thread all touch.
    std::mutex guard;
    std::condition_variable changed;
    SERVICE_STATUS_HANDLE handle = nullptr;
    // SERVICE_STOPPED until serviceMain's first report, so in a process that is not the service
    // reportServiceRunning and beginStopping find nothing to do.
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
    std::thread ticking;
    // Points at the caller's options. runAsService does not return while the dispatcher runs,
    // which keeps them alive for serve.
    const Options* options = nullptr;
    int (*serve)(const Options&) = nullptr;
    int exitStatus = 0;
};

// Global because the dispatcher gives serviceMain no context of ours.
ServiceState state;

// Called with the guard held.
void report(DWORD current, DWORD waitHint) {
    state.status.dwCurrentState = current;
    state.status.dwWaitHint = waitHint;
    // Controls are taken only while running, so the manager itself turns away a stop during
    // start-up or a second stop.
    state.status.dwControlsAccepted =
        current == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    const bool pending = current == SERVICE_START_PENDING || current == SERVICE_STOP_PENDING;
    // The manager judges progress by a rising checkpoint: start pending gives 1, running 0, then
    // stop pending 1, 2, 3 and so on, and stopped 0 again.
    state.status.dwCheckPoint = pending ? state.status.dwCheckPoint + 1 : 0;
    ::SetServiceStatus(state.handle, &state.status);
    // Wakes the ticking thread at once, so that it sees SERVICE_STOPPED without waiting out its
    // second.
    state.changed.notify_all();
}

// While the running dialogue is finished, the manager hears every second
// that the stop goes on, so that it never takes the service for hung.
void beginStopping() {
    const std::lock_guard<std::mutex> hold(state.guard);
    // Lets one thread at most be started: a shutdown that follows a stop finds
    // SERVICE_STOP_PENDING, and assigning over a joinable std::thread would end the process. If
    // serviceMain has already reported the end, no thread starts that nobody would join.
    if (state.status.dwCurrentState != SERVICE_RUNNING)
        return;
    report(SERVICE_STOP_PENDING, 5000);
    state.ticking = std::thread([] {
        std::unique_lock<std::mutex> held(state.guard);
        while (state.status.dwCurrentState == SERVICE_STOP_PENDING) {
            // The wait gives up the guard, so serviceMain can take it to report the end. Only a
            // full second without a change sends another report; any other wake goes back to test
            // the state.
            if (state.changed.wait_for(held, std::chrono::seconds(1)) == std::cv_status::timeout)
                report(SERVICE_STOP_PENDING, 5000);
        }
    });
}

// Must return quickly, as the manager waits for it. So it only passes the request on and reports
// SERVICE_STOP_PENDING; the dialogue is finished on serve's side.
DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        requestServiceStop(false);
        beginStopping();
        return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
        requestServiceStop(true);
        beginStopping();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        // The manager answers from the status reported last, so nothing is sent again.
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Gives copied log lines the kind Information; only the failure that ends serve is reported as an
// Error, directly in serviceMain.
void toEventLog(const std::string& text) {
    reportEvent(EventKind::Information, text);
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    state.handle = ::RegisterServiceCtrlHandlerExW(serviceName, onControl, nullptr);
    // Without a handle no state can be reported, so the function leaves before serve runs.
    if (state.handle == nullptr) {
        state.exitStatus = 1;
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(state.guard);
        report(SERVICE_START_PENDING, 30000);
    }
    // The log is opened before lines are copied to it, and below the copying ends before the log
    // is closed.
    openEventLog();
    copyLogLines(toEventLog);
    // Stays 1 when serve throws, so that an exception also counts as a failure to the manager. It
    // must not leave this function, which the system calls.
    int status = 1;
    try {
        status = state.serve(*state.options);
    } catch (const std::exception& failed) {
        reportEvent(EventKind::Error, std::string("stopped by a failure: ") + failed.what());
    }
    std::thread ticking;
    {
        const std::lock_guard<std::mutex> hold(state.guard);
        // Taken out under the guard but joined after it is released: the ticking thread needs the
        // guard to wake and see SERVICE_STOPPED, so joining while holding it would never end.
        ticking = std::move(state.ticking);
        // A non-zero status is a failure to the manager, which then runs
        // the recovery actions.
        state.status.dwWin32ExitCode = status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        state.status.dwServiceSpecificExitCode = static_cast<DWORD>(status);
        report(SERVICE_STOPPED, 0);
    }
    if (ticking.joinable())
        ticking.join();
    copyLogLines(nullptr);
    closeEventLog();
    state.exitStatus = status;
}

} // namespace

void installService(const Options& options, const std::filesystem::path& program) {
    const std::string command = serviceCommandLine(program.string(), serviceArguments(options));
    // Going through a path widens the text by the same conversion that program.string() narrowed
    // it with.
    const std::wstring wideCommand = std::filesystem::path(command).wstring();
    const ServiceHandle scm{manager(SC_MANAGER_CREATE_SERVICE)};
    // LocalSystem: the account that may open the COM port and owns the
    // state directory that it makes at its first start.
    const ServiceHandle service{
        ::CreateServiceW(scm.value, serviceName, displayName, SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                         wideCommand.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (service.value == nullptr) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_EXISTS)
            throw StateError("the service ruvposd is installed already; ruvposd remove, then "
                             "install again to change its settings");
        throw StateError(failure("cannot install the service ruvposd", error));
    }
    // A service without its recovery or its group is deleted again, so that install can simply be
    // repeated. The group comes last, so an earlier failure leaves none behind.
    try {
        describe(service.value);
        setRecovery(service.value);
        makeTokenReadersGroup();
    } catch (...) {
        ::DeleteService(service.value);
        throw;
    }
    std::printf("installed the service ruvposd (automatic start): %s\n"
                "start it now with: ruvposd start\n",
                command.c_str());
}

void removeService() {
    const ServiceHandle scm{manager(SC_MANAGER_CONNECT)};
    const ServiceHandle service{installed(scm.value, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS)};
    // Any state but stopped, a pending one included, is waited out first. stopService throws when
    // its bound passes, and then nothing is deleted.
    if (queried(service.value).dwCurrentState != SERVICE_STOPPED)
        stopService();
    if (!::DeleteService(service.value))
        throw StateError(failure("cannot remove the service ruvposd"));
    std::printf("removed the service ruvposd; its token and journal stay in the state "
                "directory\n");
}

void startService() {
    const ServiceHandle scm{manager(SC_MANAGER_CONNECT)};
    const ServiceHandle service{installed(scm.value, SERVICE_START | SERVICE_QUERY_STATUS)};
    if (!::StartServiceW(service.value, 0, nullptr)) {
        const DWORD error = ::GetLastError();
        // A service that runs already is no failure; the wait below then returns at once and the
        // command reports it as running.
        if (error != ERROR_SERVICE_ALREADY_RUNNING)
            throw StateError(failure("cannot start the service ruvposd", error));
    }
    // The manager sets SERVICE_START_PENDING itself when it accepts the start, so leaving that
    // state means the service either serves or has ended.
    const SERVICE_STATUS status = awaitLeaving(service.value, SERVICE_START_PENDING, startBound);
    if (status.dwCurrentState == SERVICE_STOPPED)
        throw StateError("the service ruvposd stopped as it started (" + exitText(status) +
                         "); the event log (Application, source ruvposd) says why");
    if (status.dwCurrentState != SERVICE_RUNNING)
        throw StateError("the service ruvposd is still starting after " +
                         std::to_string(startBound.count()) + " s");
    std::printf("the service ruvposd is running\n");
}

void stopService() {
    const ServiceHandle scm{manager(SC_MANAGER_CONNECT)};
    const ServiceHandle service{installed(scm.value, SERVICE_STOP | SERVICE_QUERY_STATUS)};
    SERVICE_STATUS status{};
    if (!::ControlService(service.value, SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) {
            std::printf("the service ruvposd is not running\n");
            return;
        }
        // Already stopping: wait as for our own stop.
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            throw StateError(failure("cannot stop the service ruvposd", error));
    }
    std::printf("stopping the service ruvposd; a running dialogue is finished first\n");
    // The wait may take two minutes, and piped output would otherwise show this line only
    // afterwards.
    std::fflush(stdout);
    // ControlService returns after onControl has, and onControl reports SERVICE_STOP_PENDING
    // first. The wait thus does not meet the old running state and end early.
    status = awaitLeaving(service.value, SERVICE_STOP_PENDING, stopBound);
    if (status.dwCurrentState != SERVICE_STOPPED)
        throw StateError("the service ruvposd is still finishing a dialogue after " +
                         std::to_string(stopBound.count()) +
                         " s; it stops once the dialogue ends (ruvposd stop waits again)");
    std::printf("the service ruvposd has stopped\n");
}

int runAsService(const Options& options, int (*serve)(const Options&)) {
    state.options = &options;
    state.serve = serve;
    wchar_t name[] = L"ruvposd";
    // The null entry ends the table.
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped; serviceMain runs meanwhile on another thread and
    // leaves its result in `state`.
    if (!::StartServiceCtrlDispatcherW(table)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            throw UsageError("\"ruvposd service\" is the form that the Service Control Manager "
                             "starts; in a console, use \"ruvposd run\"");
        throw StateError(failure("cannot serve the Service Control Manager", error));
    }
    return state.exitStatus;
}

// The handle is set before serve is called and never cleared, so the answer stays true through the
// stop.
bool inServiceForm() {
    return state.handle != nullptr;
}

void reportServiceRunning() {
    const std::lock_guard<std::mutex> hold(state.guard);
    // Only a start may become running, so a late or repeated call cannot take back a stop.
    if (state.status.dwCurrentState == SERVICE_START_PENDING)
        report(SERVICE_RUNNING, 0);
}

} // namespace ruvposd
