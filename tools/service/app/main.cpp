// ruvposd: the payment service. `ruvposd run` serves; `token` prints the
// token; `journal prune` removes old rows; `worker` is the process the
// service runs its dialogues in.
#include "Api.h"
#include "Desktop.h"
#include "DialogueWorker.h"
#include "EventHub.h"
#include "HttpServer.h"
#include "Journal.h"
#include "Log.h"
#include "Options.h"
#include "Service.h"
#include "StateFiles.h"
#include "StopSignal.h"
#if defined(_WIN32)
#include "WindowsService.h"
#endif
#include "UiRoutes.h"

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ruvposd {
namespace {

// The worker is this same program, started again.
std::filesystem::path ownProgram() {
#if defined(_WIN32)
    // Starts at 260 characters and doubles to 520, 1040 and so on, since Windows does not tell the
    // length that a long path needs.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path fills the buffer and returns its full size; only a smaller length means
        // that the whole path and its terminator fitted.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
#else
    // The kernel's link names the running file whatever argv[0] or the working directory is.
    // read_symlink throws on failure, which main turns into exit status 1.
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::string url(const Endpoint& endpoint) {
    const bool six = endpoint.address.find(':') != std::string::npos;
    return "http://" + (six ? "[" + endpoint.address + "]" : endpoint.address) + ":" +
           std::to_string(endpoint.port);
}

// Serves from start to stop, in the console and, through runAsService, as the Windows service. The
// locals are made in the order they depend on each other and destroyed in reverse: the server goes
// first and the instance lock last, after the journal.
int serve(const Options& options) {
    catchStopRequests();
    prepareStateDirectory(options.stateDirectory);
    const InstanceLock instance(options.stateDirectory);
    ServerSettings settings;
    settings.listen = options.listen;
    settings.token = loadOrMakeToken(options.stateDirectory);
    settings.allowedHosts = options.allowedHosts;
    settings.allowedOrigins = options.allowedOrigins;

    Journal journal(options.stateDirectory / "journal");
    EventHub events(journal);
    const LineSettings line{options.port, options.ecrNumber, options.operatorNumber};
    DialogueWorker worker(ownProgram(), line);
    Service service(line, journal, events, worker);
    // Comes before the server starts, so no request is answered while recovery is under way.
    service.recover();
    Api api(service, events);
    HttpServer server(settings, api);
    server.start();

    std::string addresses;
    // Taken from the server, not from the options: a listen port may be 0, which leaves the choice
    // to the system.
    for (const auto& endpoint : server.bound())
        addresses += (addresses.empty() ? "" : " and ") + url(endpoint);
    logLine("listening on " + addresses + " for the terminal on " + options.port +
            "; the token is in " + (options.stateDirectory / "token").string());

    const std::string request = awaitStopRequest();
    logLine(request + ": no new operation is taken; a running dialogue is finished first");
    // The server is stopped only after this returns, so it is still up while a running dialogue is
    // finished.
    service.shutDown();
    server.stop();
    logLine("stopped");
    return 0;
}

// The Service Control Manager's commands, and the form it starts.
int serviceCommand(const Options& options) {
#if defined(_WIN32)
    switch (options.command) {
    case Command::Service:
        return runAsService(options, serve);
    case Command::Install:
        installService(options, ownProgram());
        return 0;
    case Command::Remove:
        removeService();
        return 0;
    case Command::Start:
        startService();
        return 0;
    // Only Stop is left here, as run passes on just the five service commands. A new one needs its
    // own case, or it would stop the service.
    default:
        stopService();
        return 0;
    }
#else
    (void)options;
    throw UsageError("install, remove, start, stop and service are Windows' service commands; "
                     "on Linux, systemd runs ruvposd (ruvposd.service)");
#endif
}

int run(const std::vector<std::string>& arguments) {
    const Options options = parseOptions(arguments);
    switch (options.command) {
    case Command::Worker:
        // Ctrl-C in a console reaches the worker as well as the service. The worker ignores it, so
        // that the dialogue is not cut off and the service decides when it ends.
        ignoreStopRequests();
        return workerMain();
    case Command::Help:
        std::fputs(usage(), stdout);
        return 0;
    case Command::Version:
        std::printf("ruvposd %s\n", RUVPOSD_LIBRARY_VERSION);
        return 0;
    case Command::Token:
        std::printf("%s\n", readToken(options.stateDirectory).c_str());
        return 0;
    case Command::Ui: {
        // Uses the listen addresses of this command's own options, not those of the running
        // service, so give it the same --listen or --config.
        const std::string link = pageLink(options.listen, readToken(options.stateDirectory));
        std::printf("%s\n", link.c_str());
        // Shows the link before a browser is tried. Without a desktop, or when opening fails, the
        // link is the result and the status stays 0.
        std::fflush(stdout);
        if (desktopPresent() && !openInBrowser(link))
            logLine("could not open a browser; open the link above in one");
        return 0;
    }
    case Command::JournalPrune: {
        Journal journal(options.stateDirectory / "journal");
        const PruneResult result = journal.prune(options.pruneBefore);
        std::printf("removed %lld operations that ended before %s\n",
                    static_cast<long long>(result.removed), options.pruneBefore.c_str());
        return 0;
    }
    case Command::Service:
    case Command::Install:
    case Command::Remove:
    case Command::Start:
    case Command::Stop:
        return serviceCommand(options);
    case Command::Run:
        // Leaves the switch for serve, the one command that stays in this process until it is told
        // to stop.
        break;
    }
    return serve(options);
}

} // namespace
} // namespace ruvposd

// Exit status 2 with the usage text means a wrong command line, 1 any other failure. The handlers
// are tried in order, so the one for UsageError must stay above the general one.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return ruvposd::run(arguments);
    } catch (const ruvposd::UsageError& failure) {
        std::fprintf(stderr, "ruvposd: %s\n\n%s", failure.what(), ruvposd::usage());
        return 2;
    } catch (const std::exception& failure) {
        ruvposd::logLine(failure.what());
        return 1;
    }
}
