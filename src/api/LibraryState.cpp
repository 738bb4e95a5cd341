#include "LibraryState.h"

#include "LibraryError.h"

#include <atomic>
#include <type_traits>

namespace ruvpos {
namespace {

// The state's lock: held only for a few pointer assignments, never across
// I/O, an allocation, a destructor or a host callback, so a spinning waiter
// waits for nanoseconds. A spin lock needs no constructor or destructor of
// its own, which the win32 thread model of the Windows build (no std::mutex)
// and the unload rule below both want.
std::atomic_flag stateLock = ATOMIC_FLAG_INIT;

class Locked {
  public:
    Locked() {
        while (stateLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() { stateLock.clear(std::memory_order_release); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The current object, and the object that the running dialogue claimed
// (null while none runs). They differ only when initlibrary or deinitlibrary
// ran during that dialogue; the claimed one is then destroyed at its end.
Functions* functionsObject = nullptr;
Functions* claimedObject = nullptr;

static_assert(std::is_trivially_destructible_v<decltype(stateLock)> &&
                  std::is_trivially_destructible_v<decltype(functionsObject)>,
              "the library's state must have no destructor to run at unload");

} // namespace

void replaceFunctions(std::unique_ptr<Functions> next) {
    Functions* replaced = nullptr;
    {
        const Locked locked;
        replaced = functionsObject;
        functionsObject = next.release();
        if (replaced == claimedObject) {
            // The running dialogue destroys it when it ends.
            replaced = nullptr;
        }
    }
    delete replaced;
}

void destroyFunctions() {
    replaceFunctions(nullptr);
}

CallClaim::CallClaim() : claimed(nullptr) {
    bool busy = false;
    {
        const Locked locked;
        busy = claimedObject != nullptr;
        if (!busy) {
            claimedObject = functionsObject;
            claimed = functionsObject;
        }
    }
    // The texts are made outside the lock: they allocate.
    if (busy) {
        throw LibraryError(busyText);
    }
    if (claimed == nullptr) {
        throw LibraryError(notInitializedText);
    }
}

CallClaim::~CallClaim() {
    Functions* orphan = nullptr;
    {
        const Locked locked;
        claimedObject = nullptr;
        if (claimed != functionsObject) {
            orphan = claimed;
        }
    }
    delete orphan;
}

} // namespace ruvpos
