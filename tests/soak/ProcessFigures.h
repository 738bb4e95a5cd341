#ifndef RUVPOS_SOAK_PROCESSFIGURES_H
#define RUVPOS_SOAK_PROCESSFIGURES_H

#include <cstddef>

// What the process holds at one moment.
struct ProcessFigures {
    std::size_t descriptors = 0; // entries of /proc/self/fd
    std::size_t residentKiB = 0; // VmRSS of /proc/self/status

    static ProcessFigures now();
};

#endif
