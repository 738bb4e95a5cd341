#ifndef RUVPOS_DIALOGUE_TRACEFILE_H
#define RUVPOS_DIALOGUE_TRACEFILE_H

#include <string>

namespace ruvpos {

// The trace file's path from RUVPOS_TRACE, as the machine's owner gave it
// (UTF-8 on Windows); empty when the variable is unset or empty. A program
// running with more rights than its caller (set-user-ID) gets none.
std::string traceFilePath();

// Appends `text` to the regular file at `path`, creating it if missing,
// readable and writable by its owner only (POSIX), with one open, one write
// and one close. Only a regular file of the process's own user with no
// other name is written; a symbolic link or reparse point is not followed,
// and what is no regular file (a device such as a serial port, a pipe, a
// directory) is not even opened. The text goes in whole or not at all: a
// full disk or a file-size limit leaves the file as it was, and raises no
// signal. Returns whether all of it was written; it never throws, and it
// leaves errno (GetLastError on Windows) as it found it.
bool appendToTraceFile(const std::string& path, const std::string& text) noexcept;

// The wall-clock time now, UTC, as "2026-12-25 07:49:00.123 UTC".
std::string traceTimestamp();

} // namespace ruvpos

#endif
