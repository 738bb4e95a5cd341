#ifndef RUVPOS_TESTS_API_INTERPOSED_H
#define RUVPOS_TESTS_API_INTERPOSED_H

// For tests that interpose a C library function of the library's (the
// test program's own definition wins over libc's): the real one behind it,
// and which device a descriptor is open on.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

// The next definition of `name` after the test program's own, as `Fn`.
template <typename Fn> Fn nextDefinition(const char* name) {
    Fn found = nullptr;
    void* symbol = dlsym(RTLD_NEXT, name);
    std::memcpy(&found, &symbol, sizeof found);
    return found;
}

// The device that `fd` is open on; 0 when it is none.
inline dev_t deviceOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_rdev : 0;
}

#endif
