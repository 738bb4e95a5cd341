// How ruvpos shows what the library returned: an aligned table of named
// fields for people, one JSON object for scripts.
#ifndef RUVPOS_CLI_OUTPUT_H
#define RUVPOS_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ruvcli {

using Row = std::pair<std::string, std::string>; // name, value

// The card-holder text as the library hands it over, its 2-digit count
// first. Unless shown, only the count and the last four characters are
// visible, the others replaced by '*'.
std::string cardholderText(const std::string& text, bool show);

// A text of the library or of the terminal as the terminal can show it:
// converted from windows-1251, control characters written as \xNN.
std::string shown(const std::string& text);

// printf, written through writeText (Encoding.h): every text of ruvpos
// reaches the terminal so.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void print(std::FILE* out, const char* format, ...);

// Names left-aligned in one column, values beside them; each value already
// in the terminal's encoding.
void printTable(std::FILE* out, const std::vector<Row>& rows, const char* indent = "");

// A JSON string, quotes included, of a windows-1251 text.
std::string jsonString(const std::string& cp1251);
// A JSON object of string members, in the rows' order; each value is a
// windows-1251 text.
std::string jsonObject(const std::vector<Row>& rows);

} // namespace ruvcli

#endif
