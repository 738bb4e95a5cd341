#ifndef RUVPOS_TESTS_OPENDESCRIPTORS_H
#define RUVPOS_TESTS_OPENDESCRIPTORS_H

#include <dirent.h>

// How many descriptors this process has open, counted as entries of
// /proc/self/fd. The current object's I/O context keeps some (its
// reactor's) from its first port on, until it is destroyed.
inline int openDescriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr) {
        ++count;
    }
    closedir(fds);
    return count;
}

#endif
