// The simulator's thread, mutex and condition variable. MinGW's win32
// thread model, which the Windows build uses so that no pthread DLL is
// needed, has no std::thread, std::mutex or std::condition_variable; there
// they are Windows' own, with the few members the simulator uses.
#ifndef RUVSIM_THREADS_HPP
#define RUVSIM_THREADS_HPP

#ifndef _WIN32

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ruvsim::detail {

using Thread = std::thread;
using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

} // namespace ruvsim::detail

#else

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <windows.h>

namespace ruvsim::detail {

// Owns one Windows thread and the function it runs. Unlike std::thread, it joins in its destructor
// instead of ending the program.
class Thread {
  public:
    Thread() = default;
    explicit Thread(std::function<void()> body)
        : body_(std::make_unique<std::function<void()>>(std::move(body))) {
        handle_ = CreateThread(nullptr, 0, &Thread::enter, body_.get(), 0, nullptr);
        if (handle_ == nullptr)
            throw std::runtime_error("CreateThread failed");
    }
    Thread(Thread&& other) noexcept { *this = std::move(other); }
    Thread& operator=(Thread&& other) noexcept {
        // Swapping leaves any thread this object had in other, whose destructor then joins it.
        std::swap(handle_, other.handle_);
        std::swap(body_, other.body_);
        return *this;
    }
    // The wait ends before body_ is destroyed, so the function outlives the thread running it. A
    // thread must not destroy its own Thread object, as it would wait for itself.
    ~Thread() { join(); }

    bool joinable() const { return handle_ != nullptr; }
    void join() {
        // Makes a second join, or one on an empty or moved-from object, do nothing.
        if (handle_ == nullptr)
            return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    static DWORD WINAPI enter(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }

    HANDLE handle_ = nullptr;
    std::unique_ptr<std::function<void()>> body_;
};

// The names lock and unlock let std::unique_lock hold it. An SRW lock is not recursive: a thread
// that locks it twice hangs.
class Mutex {
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class ConditionVariable {
  public:
    void notify_all() { WakeAllConditionVariable(&condition_); }

    // The caller holds the lock. The sleep releases it and takes it again before returning, so
    // done() is always evaluated under it. The loop is needed because a sleep can end without a
    // notification.
    template <typename Predicate> void wait(std::unique_lock<Mutex>& lock, Predicate done) {
        while (!done())
            SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
    }

    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> limit,
                  Predicate done) {
        // Fixed once, so that early wake-ups do not lengthen the whole wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a millisecond left is cut to 0 and counts as expired. The condition is
            // looked at once more, so a change at the last moment still gives true.
            if (left.count() <= 0)
                return done();
            SleepConditionVariableSRW(&condition_, lock.mutex()->native(),
                                      static_cast<DWORD>(left.count()), 0);
        }
        return true;
    }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

} // namespace ruvsim::detail

#endif

#endif
