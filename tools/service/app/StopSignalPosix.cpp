#include "StopSignal.h"

#include <csignal>
#include <cstring>

#include <pthread.h>

namespace ruvposd {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void catchStopRequests() {
    // Blocked in every thread started from here on, and taken by
    // awaitStopRequest alone.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client gone mid-answer is an error of that write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string awaitStopRequest() {
    const sigset_t set = stopSignals();
    int taken = 0;
    while (sigwait(&set, &taken) != 0) {
    }
    return taken == SIGTERM ? "SIGTERM" : "SIGINT";
}

void ignoreStopRequests() {
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace ruvposd
