#ifndef RUVPOS_TESTS_LINELOG_H
#define RUVPOS_TESTS_LINELOG_H

#include "ruvsim/traffic.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

// Everything that passed on the line, as the terminal saw it, so that a test
// can act at a known moment of a dialogue: once the library has written its
// amount message, say, and the terminal holds its answer back.
class LineLog {
  public:
    // Takes a chunk in; called from the terminal's thread.
    void observe(const ruvsim::Chunk& chunk);
    // Forgets what passed so far.
    void clear();

    using Moment = std::function<bool(const std::string& library, const std::string& terminal)>;
    // Blocks until what the library and the terminal have sent since the
    // last clear() satisfies `moment`; false when `limit` passes first.
    bool waitUntil(const Moment& moment,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string library_;
    std::string terminal_;
};

#endif
