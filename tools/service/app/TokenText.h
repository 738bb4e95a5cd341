// The token's form in its file: 256 random bits as 64 lower-case hex digits.
#ifndef RUVPOSD_TOKENTEXT_H
#define RUVPOSD_TOKENTEXT_H

#include <cstddef>
#include <string>

namespace ruvposd {

constexpr std::size_t tokenBytes = 32;

std::string tokenText(const unsigned char (&bytes)[tokenBytes]);
bool wellFormedToken(const std::string& token);
// The file's text without its line end.
std::string tokenOfFile(std::string text);

} // namespace ruvposd

#endif
