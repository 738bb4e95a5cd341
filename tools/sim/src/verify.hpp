// Checks a frame the library sent against what the terminal expects.
#ifndef RUVSIM_VERIFY_HPP
#define RUVSIM_VERIFY_HPP

#include "ruvsim/frame.hpp"

#include <string>
#include <vector>

namespace ruvsim::detail {

struct Expected {
    std::string ecrNumber;
    std::string operatorNumber;
};

// Appends a text for everything wrong with the frame: its check byte, the
// payload length of its type and, when the length is right, the ECR and
// operator numbers, the currency and the operation code.
void verifyLibraryFrame(const Frame& frame, const Expected& expected,
                        std::vector<std::string>& problems);

std::string byteText(char byte);
// "'4'" for a printable type, the byte's hex otherwise.
std::string typeText(char type);

} // namespace ruvsim::detail

#endif
