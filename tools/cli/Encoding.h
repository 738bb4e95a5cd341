// The library's Bulgarian texts are windows-1251 bytes; a terminal shows
// them only after conversion to its own encoding. Nothing of the library's
// is ever printed raw.
#ifndef RUVPOS_CLI_ENCODING_H
#define RUVPOS_CLI_ENCODING_H

#include <cstdio>
#include <string>
#include <string_view>

namespace ruvcli {

// Takes the user's locale, which tells the terminal's encoding. Called once
// at the start.
void useTerminalEncoding();

// A windows-1251 text in the terminal's encoding; characters that it cannot
// show become '?'.
std::string toTerminal(std::string_view cp1251);

// A windows-1251 text in UTF-8, for JSON, whatever the terminal uses.
std::string toUtf8(std::string_view cp1251);

// Writes a text in the terminal's encoding. On Windows that is UTF-8: a
// console gets it as UTF-16, which it shows whatever its code page, and a
// file or a pipe gets the UTF-8 bytes.
void writeText(std::FILE* out, const std::string& text);

} // namespace ruvcli

#endif
