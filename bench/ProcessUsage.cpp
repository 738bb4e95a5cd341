/*
 * Takes a snapshot of the calling process's resource usage as plain numbers.
 */
#include "ProcessUsage.h"

#include <sys/resource.h>

namespace bench {
namespace {

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

} // namespace

ProcessUsage ProcessUsage::now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessUsage result;
    // User and system time together: 1 s 250000 us and 0 s 500000 us give 1.75.
    result.processorSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.voluntarySwitches = usage.ru_nvcsw;
    result.involuntarySwitches = usage.ru_nivcsw;
    // Linux reports ru_maxrss in KiB already.
    result.peakResidentKib = usage.ru_maxrss;
    return result;
}

} // namespace bench
