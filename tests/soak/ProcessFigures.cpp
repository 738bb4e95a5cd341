/*
 * Takes the process's own figures from Linux's /proc, counting descriptors by listing a directory
 * and finding resident memory by its key in a text file; the two are read one after the other.
 */
#include "ProcessFigures.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    // The directory's own descriptor, open while it is listed.
    return count - 1;
}

std::size_t residentMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Reads a line's first word as the key; the ignore below drops the rest of the line, so the
    // next word read is a key again.
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 10, '\n');
    }
    throw std::runtime_error("no VmRSS in /proc/self/status");
}

} // namespace

ProcessFigures ProcessFigures::now() {
    ProcessFigures figures;
    figures.descriptors = openDescriptors();
    figures.residentKiB = residentMemoryKiB();
    return figures;
}
