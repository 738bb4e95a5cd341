#ifndef RUVPOS_TESTS_BULGARIANTEXTS_H
#define RUVPOS_TESTS_BULGARIANTEXTS_H

#include <string>
#include <utility>
#include <vector>

// The library's Bulgarian texts, taken in UTF-8 from the catalogue of texts
// (tools/cli/TextCatalogue.cpp) and converted to windows-1251 at run time by
// iconv. A test that compares one with what the library gives ties the
// catalogue to the library's own escaped bytes, and catches a wrong byte in
// them by a conversion independent of them rather than by a second copy of
// the same bytes.
std::string cp1251(const std::string& utf8);
// The reverse: a text as the library gives it, in UTF-8. Fails on a byte
// that windows-1251 does not define.
std::string utf8(const std::string& windows1251);

std::string portOpenFailed();
std::string portCloseFailed();

// The terminal's response codes with their texts in UTF-8, in the
// catalogue's order, and the windows-1251 text of every other code.
const std::vector<std::pair<std::string, std::string>>& responseTexts();
std::string undefinedResponse();

#endif
