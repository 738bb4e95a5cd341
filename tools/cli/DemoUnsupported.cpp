#include "Demo.h"

#include <cstdio>

namespace ruvcli {

// The simulated terminal runs on a Linux pseudo-terminal.
int runDemo(const CommandLine&, char**) {
    std::fprintf(stderr, "ruvpos: demo needs Linux: it plays the terminal on a "
                         "pseudo-terminal. Run it on Linux, or connect a terminal and use "
                         "ruvpos one --port COMn --amount N\n");
    return 1;
}

} // namespace ruvcli
