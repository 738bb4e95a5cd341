/*
 * Turns an integer into zero-padded decimal text: 42 in 12 gains ten zeros.
 */
#include "Formatting.h"

namespace ruvpos {

std::string formatNumber(std::int32_t value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

} // namespace ruvpos
