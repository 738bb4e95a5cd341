// The service's log: one line on standard error per event, which systemd's
// journal (or the console) keeps. Never card data: the texts logged are
// the library's and the journal's own.
#ifndef RUVPOSD_LOG_H
#define RUVPOSD_LOG_H

#include <string>

namespace ruvposd {

// Writes "ruvposd: TEXT\n" in one write, so that lines of two threads never
// mix.
void logLine(const std::string& text);
// Each line, once written, also goes to `sink` (the Windows service's
// event log); nullptr ends that.
void copyLogLines(void (*sink)(const std::string& text));

} // namespace ruvposd

#endif
