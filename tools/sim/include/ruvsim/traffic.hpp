// The bytes on the line as they pass, for traces and recordings.
#ifndef RUVSIM_TRAFFIC_HPP
#define RUVSIM_TRAFFIC_HPP

#include "ruvsim/frame.hpp"

#include <functional>
#include <string>

namespace ruvsim {

// Bytes that passed in one go: one read or one write.
struct Chunk {
    Side from = Side::Library;
    Clock::time_point time; // when the last of them passed
    std::string bytes;
};

// Called with every chunk in the order the chunks passed, from the thread
// that moves them.
using LineObserver = std::function<void(const Chunk&)>;

} // namespace ruvsim

#endif
