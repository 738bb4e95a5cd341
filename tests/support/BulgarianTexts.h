#ifndef RUVPOS_TESTS_BULGARIANTEXTS_H
#define RUVPOS_TESTS_BULGARIANTEXTS_H

#include <string>
#include <utility>
#include <vector>

// The library's Bulgarian texts, kept here in UTF-8 and converted to
// windows-1251 at run time by iconv, so that a wrong byte in the library's
// own escaped table is caught by an independent conversion rather than by a
// second copy of the same bytes.
std::string cp1251(const std::string& utf8);

std::string portOpenFailed();
std::string portCloseFailed();

// The terminal's response codes with their texts in UTF-8, and the
// windows-1251 text of every other code.
const std::vector<std::pair<std::string, std::string>>& responseTexts();
std::string undefinedResponse();

#endif
