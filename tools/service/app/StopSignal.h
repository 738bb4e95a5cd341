// How the service is asked to stop: SIGTERM (systemd, kill) or SIGINT
// (Ctrl-C) on Linux, a console's Ctrl-C or close on Windows, or there the
// Service Control Manager's stop or the system's shutdown. The service
// then refuses new operations, lets a running dialogue finish and commit,
// and exits.
#ifndef RUVPOSD_STOPSIGNAL_H
#define RUVPOSD_STOPSIGNAL_H

#include <string>

namespace ruvposd {

// Takes the stop requests over, before any thread is started.
void catchStopRequests();
// Returns the name of the first stop request, once it comes. The Windows
// service is reported running to its manager here, once it serves.
std::string awaitStopRequest();
// In the worker: a stop request is the service's, never the worker's own;
// Ctrl-C reaches the whole process group, and the worker ends when the
// service does.
void ignoreStopRequests();

} // namespace ruvposd

#endif
