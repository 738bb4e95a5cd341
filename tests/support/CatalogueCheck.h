#ifndef RUVPOS_TESTS_CATALOGUECHECK_H
#define RUVPOS_TESTS_CATALOGUECHECK_H

#include <string>

// Whether the catalogue of texts (tools/cli/TextCatalogue.cpp), from which
// ruvpos judges a failure and the texts' reference page and the SDK's TEXTS.md tell a
// register what it means, lists `libraryText`, a text as the library hands
// it to onError (windows-1251), by an entry of its own: its last entry, for
// the texts of the system under the library, does not count. ruvpos looks a
// text up the same way.
bool catalogueLists(const std::string& libraryText) noexcept;

// `libraryText` in UTF-8, for a test's message; as it came when it is not
// windows-1251.
std::string shownInUtf8(const std::string& libraryText) noexcept;

#endif
