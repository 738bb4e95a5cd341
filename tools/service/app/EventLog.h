// Windows' event log (Application, source "ruvposd"): what the service
// started by the Service Control Manager says, since it has no console.
// No message file is registered, so Event Viewer shows each event as "The
// description for Event ID 1 from source ruvposd cannot be found" followed
// by the text itself.
#ifndef RUVPOSD_EVENTLOG_H
#define RUVPOSD_EVENTLOG_H

#include <string>

namespace ruvposd {

enum class EventKind { Information, Error };

// Opens the source; until then, and when it cannot be opened, nothing is
// reported.
void openEventLog();
void reportEvent(EventKind kind, const std::string& text);
void closeEventLog();

} // namespace ruvposd

#endif
