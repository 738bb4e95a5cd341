#include "Interrupt.h"

#include "InterruptNotice.h"

#include <csignal>
#include <cstdlib>

namespace ruvcli {
namespace {

InterruptNotice onInterrupt;
InterruptNotice onTerminate;

using Handler = void (*)(int);

extern "C" void stopDuringDialogue(int signal) {
    writeNotice(signal == SIGINT ? onInterrupt : onTerminate);
    std::_Exit(128 + signal);
}

// The C run-time has no way to look at a disposition without setting one;
// a signal found ignored is set back at once.
Handler install(int signal) {
    const Handler previous = std::signal(signal, stopDuringDialogue);
    if (previous == SIG_IGN)
        std::signal(signal, SIG_IGN);
    return previous == SIG_ERR ? SIG_DFL : previous;
}

} // namespace

// A COM port is exclusive by itself on Windows and freed when the process
// ends, so there is no mark to clear.
class CaughtSignals {
  public:
    CaughtSignals() : interrupt(install(SIGINT)), terminate(install(SIGTERM)) {}
    ~CaughtSignals() {
        std::signal(SIGINT, interrupt);
        std::signal(SIGTERM, terminate);
    }
    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

  private:
    Handler interrupt;
    Handler terminate;
};

DialogueInterrupt::DialogueInterrupt(const char* function, const std::string& port, bool json) {
    onInterrupt = composeNotice(function, port, json, "SIGINT");
    onTerminate = composeNotice(function, port, json, "SIGTERM");
    caught = std::make_unique<CaughtSignals>();
}

DialogueInterrupt::~DialogueInterrupt() = default;

} // namespace ruvcli
