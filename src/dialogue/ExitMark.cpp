#include "ExitMark.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace ruvpos {
namespace {

// The state of the library's one mark, in one atomic so that the exit's
// hook sees it whole: a descriptor number (its mark set), or one of these.
// While a thread sets the mark, the state is markingBase - fd.
constexpr int noMark = -1;
constexpr int hookClearing = -2; // the exit's hook is clearing the mark
constexpr int hookDone = -3;     // the process is exiting: no mark any more
constexpr int markingBase = -4;

std::atomic<int> markState{noMark};
// The process and thread that set the mark.
std::atomic<pid_t> markingProcess{0};
std::atomic<pid_t> markingThread{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "read by the exit's hook");

bool isMarking(int state) {
    return state <= markingBase;
}

pid_t currentThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Runs when the process exits (main returns, exit()) and when the library is
// unloaded, on whichever thread does it; a dialogue on another thread may be
// setting or clearing the mark at that moment. A mark being set is waited
// for (one ioctl), unless the exit interrupted that very thread, so that no
// mark is set after the hook has run. In a child forked during a dialogue
// the mark is its parent's: neither waited for nor cleared. The descriptor
// is not closed: the dialogue's thread still owns it, and the exit closes it
// anyway.
__attribute__((destructor)) void clearMarkAtExit() {
    // The marking process is stored before a mark's state, so it is read
    // after the state.
    const auto ours = [] { return markingProcess.load() == ::getpid(); };
    int state = markState.load();
    for (;;) {
        if (isMarking(state) && ours() && markingThread.load() != currentThread()) {
            state = markState.load();
            continue;
        }
        if (markState.compare_exchange_weak(state, hookClearing)) {
            break;
        }
    }
    const int fd = isMarking(state) ? markingBase - state : state;
    if (fd >= 0 && ours()) {
        ::ioctl(fd, TIOCNXCL);
    }
    markState.store(hookDone);
}

void waitForHook() {
    while (markState.load() == hookClearing) {
    }
}

} // namespace

bool markExclusive(int fd) noexcept {
    int expected = noMark;
    markingProcess.store(::getpid());
    markingThread.store(currentThread());
    if (!markState.compare_exchange_strong(expected, markingBase - fd)) {
        // The process is exiting.
        return false;
    }
    const bool marked = ::ioctl(fd, TIOCEXCL) == 0;
    // Nothing else changes a marking state: the hook waits for it, and a
    // hook that ran on this thread (an exit from a signal handler) ended the
    // process before this line.
    markState.store(marked ? fd : noMark);
    return marked;
}

void clearMark(int fd) noexcept {
    int expected = fd;
    if (!markState.compare_exchange_strong(expected, noMark)) {
        // The exit's hook took the mark; the descriptor stays open until the
        // hook has cleared it, so that its number is not reused meanwhile.
        waitForHook();
    }
    ::ioctl(fd, TIOCNXCL);
}

} // namespace ruvpos
