// ruvposd as a Windows service: `install`, `remove`, `start` and `stop`
// drive the Service Control Manager; `service` is the process the manager
// starts, which serves as `run` does and reports its state to the manager.
#ifndef RUVPOSD_WINDOWSSERVICE_H
#define RUVPOSD_WINDOWSSERVICE_H

#include "Options.h"

#include <filesystem>

namespace ruvposd {

// The local group whose members (the POS program's user) may read the
// token; `install` makes it when it is missing.
#define RUVPOSD_TOKEN_READERS "RuvPos Users"
constexpr wchar_t tokenReadersGroup[] = L"" RUVPOSD_TOKEN_READERS;

// Each prints what it did, or throws StateError saying what failed.
void installService(const Options& options, const std::filesystem::path& program);
void removeService();
void startService();
void stopService();

// In the process that the manager started: runs `serve` as the service,
// its log lines copied to the event log; returns its exit status.
int runAsService(const Options& options, int (*serve)(const Options&));

// For the stop request's wait: whether this process is the manager's
// service, and the state reported to the manager once it serves.
bool inServiceForm();
void reportServiceRunning();

// The manager's stop or the system's shutdown, as the console's Ctrl-C:
// defined beside the console's handler.
void requestServiceStop(bool shutdown);

} // namespace ruvposd

#endif
