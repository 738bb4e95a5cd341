// Builds the frames the terminal sends, with the faults of their point.
#ifndef RUVSIM_SHAPING_HPP
#define RUVSIM_SHAPING_HPP

#include "ruvsim/fault.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ruvsim::detail {

// The value the terminal sends for a field; for the card-holder field the
// characters without their count.
using FieldValues = std::function<std::string(Field)>;

struct Shaped {
    std::string bytes;
    // An abort message or a frame of another type took the frame's place.
    bool replaced = false;
    // The frame is not what a well-behaved terminal sends, so the library
    // may rightly refuse it.
    bool tampered = false;
    bool hangUp = false;
    // The faults that changed the frame, in the order they were applied.
    std::vector<Fault> applied;
};

Shaped shapeFrame(char type, const FieldValues& values, const std::vector<Fault>& faults);

} // namespace ruvsim::detail

#endif
