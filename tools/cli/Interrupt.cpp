#include "Interrupt.h"

#include "Output.h"

#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ruvcli {
namespace {

// Composed before the dialogue begins: the handler only writes them.
struct Said {
    std::string toPeople;
    std::string toScripts; // empty without --json
};
Said onInterrupt;
Said onTerminate;

using Handler = void (*)(int);
Handler previousInterrupt = SIG_DFL;
Handler previousTerminate = SIG_DFL;

void writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
#if defined(_WIN32)
        const int n = _write(fd, data, static_cast<unsigned>(left));
#else
        const auto n = ::write(fd, data, left);
#endif
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

extern "C" void stopDuringDialogue(int signal) {
    const Said& said = signal == SIGINT ? onInterrupt : onTerminate;
    writeAll(1, said.toScripts);
    writeAll(2, said.toPeople);
    std::_Exit(128 + signal);
}

Said compose(const char* function, const std::string& port, bool json, const char* signal) {
    const std::string what =
        std::string("interrupted by ") + signal + " during " + function + " on " + port;
    Said said;
    said.toPeople = "ruvpos: " + shown(what) +
                    ": the terminal may still be in the dialogue. Finish or cancel it on the "
                    "terminal, and look at its last transaction before running the operation "
                    "again.\n";
    if (json)
        said.toScripts =
            "{\"function\": " + jsonString(function) +
            ", \"ok\": false, \"interrupted\": true, \"signal\": " + jsonString(signal) +
            ", \"error\": " + jsonString(what) + "}\n";
    return said;
}

Handler install(int signal) {
    const Handler previous = std::signal(signal, stopDuringDialogue);
    if (previous == SIG_IGN)
        std::signal(signal, SIG_IGN);
    return previous == SIG_ERR ? SIG_DFL : previous;
}

} // namespace

DialogueInterrupt::DialogueInterrupt(const char* function, const std::string& port, bool json) {
    onInterrupt = compose(function, port, json, "SIGINT");
    onTerminate = compose(function, port, json, "SIGTERM");
    previousInterrupt = install(SIGINT);
    previousTerminate = install(SIGTERM);
}

DialogueInterrupt::~DialogueInterrupt() {
    std::signal(SIGINT, previousInterrupt);
    std::signal(SIGTERM, previousTerminate);
}

} // namespace ruvcli
