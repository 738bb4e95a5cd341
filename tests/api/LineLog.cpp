/*
 * Keeps the bytes of each side in its own string under one mutex; every append wakes the waiters,
 * which test their condition again on the full text.
 */
#include "LineLog.h"

void LineLog::observe(const ruvsim::Chunk& chunk) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        (chunk.from == ruvsim::Side::Library ? library_ : terminal_) += chunk.bytes;
    }
    // Notifying after the lock's scope has ended lets a woken waiter take the mutex at once.
    changed_.notify_all();
}

void LineLog::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    library_.clear();
    terminal_.clear();
}

bool LineLog::waitUntil(const Moment& moment, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return moment(library_, terminal_); });
}
