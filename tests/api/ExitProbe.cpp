// A host that ends while one of its threads is in a dialogue, run by the
// ExitDuringDialogue tests in a process of its own. It loads the library,
// starts functionOne on PORT on a worker thread and reads a line from its
// standard input, which the test sends once the terminal has seen the
// dialogue begin; the terminal then says nothing more, so the worker waits
// for it without end. Then the probe ends as HOW says:
//
//   return  main returns
//   exit    main calls exit(3)
//   fork    a child forked now calls exit(0) (the port's descriptor is its
//           too until it execs); the probe prints "forked", reads a second
//           line, and main returns
//
//   ruvpos-exit-probe LIBRARY PORT HOW
#include "RuvPosInterface.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

template <typename Function> Function lookUp(void* handle, const char* name) {
    Function function = nullptr;
    void* symbol = dlsym(handle, name);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

void RUVPOS_CALL onError(const char* text) {
    std::fprintf(stderr, "the dialogue ended before the exit: %s\n", text);
}

void RUVPOS_CALL onResult(void*, ...) {
    std::fprintf(stderr, "the dialogue ended before the exit with a result\n");
}

bool lineFromTest() {
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ruvpos-exit-probe LIBRARY PORT return|exit|fork\n");
        return 2;
    }
    const std::string how = argv[3];
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 2;
    }
    const auto init = lookUp<decltype(&initlibrary)>(handle, "initlibrary");
    const auto one = lookUp<decltype(&functionOne)>(handle, "functionOne");
    if (init(0, argv[2], 1, 1, onError) != 1) {
        return 2;
    }
    std::thread([one] { one(nullptr, 1500, onResult, onError); }).detach();
    if (!lineFromTest()) {
        return 2;
    }
    if (how == "exit") {
        std::exit(3);
    }
    if (how == "fork") {
        const pid_t child = fork();
        if (child == 0) {
            std::exit(0);
        }
        int status = -1;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
            return 2;
        }
        std::printf("forked\n");
        std::fflush(stdout);
        if (!lineFromTest()) {
            return 2;
        }
    }
    return 0;
}
