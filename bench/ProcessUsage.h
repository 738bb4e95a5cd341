// The bench process's own resource usage, from getrusage.
#ifndef RUVPOS_BENCH_PROCESSUSAGE_H
#define RUVPOS_BENCH_PROCESSUSAGE_H

namespace bench {

struct ProcessUsage {
    double processorSeconds = 0; // user and system
    long voluntarySwitches = 0;  // the process waited
    long involuntarySwitches = 0;
    long peakResidentKib = 0;

    static ProcessUsage now();
};

} // namespace bench

#endif
