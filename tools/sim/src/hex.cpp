/*
 * Writes bytes as two-digit hex, separated by spaces.
 */
#include "hex.hpp"

#include <cstdio>

namespace ruvsim::detail {

std::string spacedHex(std::string_view bytes) {
    std::string out;
    char byte[4];
    for (const char c : bytes) {
        // Without the cast, a signed char of 0xFF would widen to FFFFFFFF.
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        if (!out.empty())
            out += ' ';
        out += byte;
    }
    return out;
}

} // namespace ruvsim::detail
