/*
 * Converts a token between bytes, text and file content; tokenOfFile trims only line ends, and
 * wellFormedToken judges the rest.
 */
#include "TokenText.h"

namespace ruvposd {

std::string tokenText(const unsigned char (&bytes)[tokenBytes]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0x3f gives "3f".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

bool wellFormedToken(const std::string& token) {
    // Uppercase digits are refused, as tokenText writes only lowercase.
    return token.size() == 2 * tokenBytes &&
           token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string tokenOfFile(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace ruvposd
