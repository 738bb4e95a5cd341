/*
 * Writes each log line to standard error in one fwrite, then hands the bare text, without prefix
 * or line break, to the sink held in an atomic pointer.
 */
#include "Log.h"

#include <atomic>
#include <cstdio>

namespace ruvposd {

namespace {

std::atomic<void (*)(const std::string&)> copy{nullptr};

} // namespace

void logLine(const std::string& text) {
    const std::string line = "ruvposd: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (const auto sink = copy.load())
        sink(text);
}

void copyLogLines(void (*sink)(const std::string& text)) {
    copy.store(sink);
}

} // namespace ruvposd
