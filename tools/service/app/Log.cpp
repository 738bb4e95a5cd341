#include "Log.h"

#include <cstdio>

namespace ruvposd {

void logLine(const std::string& text) {
    const std::string line = "ruvposd: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace ruvposd
