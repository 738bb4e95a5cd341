// Unloading the library does not destroy a current object; the
// host calls deinitlibrary first. This probe, run by
// Lifecycle.UnloadingDestroysNoCurrentObject in a process of its own, loads
// a copy of the library, makes a current object whose I/O context keeps
// descriptors (its reactor's, from the first port on), unloads the copy
// without deinitlibrary and prints
//
//   <descriptors before> <descriptors with the object> <after dlclose> <copy still mapped>
//
// It ends with _exit: the object that unloading leaves behind is, by
// design, not freed, and no leak check is to see it.
//
//   ruvpos-unload-probe LIBRARY
#include "OpenDescriptors.h"
#include "RuvPosInterface.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

template <typename Function> Function lookUp(void* handle, const char* name) {
    Function function = nullptr;
    void* symbol = dlsym(handle, name);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ruvpos-unload-probe LIBRARY\n");
        _exit(2);
    }
    // A copy, so that nothing else of this process keeps the library loaded.
    char copy[] = "/tmp/ruvpos-unload-XXXXXX";
    const int fd = mkstemp(copy);
    {
        std::ifstream from(argv[1], std::ios::binary);
        std::ofstream to(copy, std::ios::binary);
        to << from.rdbuf();
    }
    close(fd);
    void* handle = dlopen(copy, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load the copy: %s\n", dlerror());
        unlink(copy);
        _exit(1);
    }
    const auto init = lookUp<decltype(&initlibrary)>(handle, "initlibrary");
    const auto test = lookUp<decltype(&testConnection)>(handle, "testConnection");
    const int before = openDescriptors();
    // The port does not exist; the object's port service and its reactor
    // are made all the same.
    init(0, "/dev/ruvpos-no-such-device", 1, 1, nullptr);
    test(nullptr);
    const int with = openDescriptors();
    const int closed = dlclose(handle);
    const int after = openDescriptors();
    const bool stillMapped = mapped(copy);
    unlink(copy);
    std::printf("%d %d %d %d\n", before, with, closed == 0 ? after : -1, stillMapped ? 1 : 0);
    std::fflush(stdout);
    _exit(0);
}
