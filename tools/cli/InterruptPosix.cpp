#include "Interrupt.h"

#include "InterruptNotice.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ruvcli {
namespace {

constexpr int caughtSignals[] = {SIGINT, SIGTERM};

// What the handler reads is set before it is installed; the devices are
// atomics, which a handler may read at any moment.
InterruptNotice onInterrupt;
InterruptNotice onTerminate;
std::atomic<bool> inDialogue{false};

// The devices whose exclusive mark this process may have set, by st_rdev:
// the library's port in a dialogue and the terminal's line under --trace.
// 0 is a free place; no character device has it.
std::atomic<dev_t> markedDevices[2];
static_assert(std::atomic<dev_t>::is_always_lock_free, "read by a signal handler");

// The descriptors that the walk looks at: the library's is among the lowest
// free numbers when it opens, far below this.
int descriptorBound = 0;

std::atomic_flag handling = ATOMIC_FLAG_INIT;

bool isMarkedDevice(dev_t device) noexcept {
    for (const auto& marked : markedDevices)
        if (marked.load() == device)
            return true;
    return false;
}

// The library's descriptor is its own, so every descriptor of the process
// is looked at; fstat and ioctl are system calls that a handler may make.
void clearMarks() noexcept {
    for (int fd = 0; fd < descriptorBound; ++fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev != 0 &&
            isMarkedDevice(status.st_rdev))
            ::ioctl(fd, TIOCNXCL);
    }
}

extern "C" void stopBySignal(int signal) {
    // Each signal blocks the other while it is handled on this thread; one
    // taken on another thread waits here for the first one's end.
    if (handling.test_and_set()) {
        for (;;)
            ::pause();
    }
    clearMarks();
    if (inDialogue.load()) {
        writeNotice(signal == SIGINT ? onInterrupt : onTerminate);
        std::_Exit(128 + signal);
    }
    // Outside a dialogue the signal ends ruvpos as it would have without
    // the handler: it is blocked until this returns, then delivered.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

int boundOfDescriptors() {
    constexpr rlim_t most = 65536;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > most)
        return static_cast<int>(most);
    return static_cast<int>(limit.rlim_cur);
}

} // namespace

// The handler for SIGINT and SIGTERM while an object lives, and the device
// it registered. The disposition is looked at before anything is set, so a
// signal that the caller of ruvpos ignores is never caught, not even for a
// moment.
class CaughtSignals {
  public:
    explicit CaughtSignals(dev_t device) {
        if (descriptorBound == 0)
            descriptorBound = boundOfDescriptors();
        for (auto& slot : markedDevices) {
            dev_t free = 0;
            if (device != 0 && slot.compare_exchange_strong(free, device)) {
                registered = &slot;
                break;
            }
        }
        struct sigaction action {};
        action.sa_handler = stopBySignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int signal : caughtSignals)
            sigaddset(&action.sa_mask, signal);
        for (std::size_t i = 0; i < std::size(caughtSignals); ++i) {
            installed[i] = ::sigaction(caughtSignals[i], nullptr, &previous[i]) == 0 &&
                           previous[i].sa_handler != SIG_IGN &&
                           ::sigaction(caughtSignals[i], &action, nullptr) == 0;
        }
    }
    ~CaughtSignals() {
        for (std::size_t i = 0; i < std::size(caughtSignals); ++i)
            if (installed[i])
                ::sigaction(caughtSignals[i], &previous[i], nullptr);
        if (registered != nullptr)
            registered->store(0);
    }
    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

  private:
    struct sigaction previous[std::size(caughtSignals)]{};
    bool installed[std::size(caughtSignals)] = {};
    std::atomic<dev_t>* registered = nullptr;
};

namespace {

dev_t characterDevice(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) ? status.st_rdev : 0;
}

} // namespace

DialogueInterrupt::DialogueInterrupt(const char* function, const std::string& port, bool json) {
    onInterrupt = composeNotice(function, port, json, "SIGINT");
    onTerminate = composeNotice(function, port, json, "SIGTERM");
    inDialogue = true;
    caught = std::make_unique<CaughtSignals>(characterDevice(port));
}

DialogueInterrupt::~DialogueInterrupt() {
    caught.reset();
    inDialogue = false;
}

MarkClearedOnSignal::MarkClearedOnSignal(dev_t device)
    : caught(std::make_unique<CaughtSignals>(device)) {}

MarkClearedOnSignal::~MarkClearedOnSignal() = default;

} // namespace ruvcli
