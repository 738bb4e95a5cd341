// Every text that reaches a host's error callback, with what it means for
// the money. ruvpos reports each failure's outcome from this table, and the
// texts' reference page's catalogue (docs/reference/texts.md) and the Windows
// SDK's TEXTS.md are generated from it
// (tools/cli/tests/catalogue_readme.cpp checks that they agree). The
// exported-interface tests fail on a text of the library that it does not
// list, and take the Bulgarian texts they expect of the library from it
// (tests/support).
#ifndef RUVPOS_CLI_TEXTCATALOGUE_H
#define RUVPOS_CLI_TEXTCATALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace ruvcli {

enum class Money {
    NotApproved, // nothing was approved: put it right and sell again
    Declined,    // the terminal broke the dialogue off: nothing was approved
    Unknown,     // the terminal may have approved: check it before selling again
    // The register's own ECR number when it is outside 1 to 98, nothing
    // approved; otherwise the ECR number of a frame of the terminal, which
    // may have been the reply.
    OwnEcrOrUnknown,
};

struct CatalogueText {
    const char* group;              // the heading it is listed under
    std::vector<std::string> texts; // UTF-8; the library sends the Bulgarian ones in windows-1251
    bool prefix;                    // texts are beginnings, the rest varies
    const char* shown;              // how the catalogue writes it
    const char* english;            // the Bulgarian text in English, or ""
    const char* responseCode;       // the terminal's response code, or ""
    const char* calls;              // which exported functions give it
    const char* when;               // at which step of the dialogue
    Money money;
    const char* meaning; // what the register should do
};

// In the catalogue's order. The last entry, without texts, stands for every
// text that no other entry matches.
const std::vector<CatalogueText>& catalogue();

// The entry that lists `utf8Text`, the library's text converted to UTF-8;
// null when only the last entry, the one for texts of the system under the
// library, stands for it.
const CatalogueText* entryFor(const std::string& utf8Text);

// "not-approved", "declined" or "unknown".
const char* outcomeName(Money money);

struct Verdict {
    const char* outcome;
    std::string responseCode; // empty when there is none
};

// The outcome of a failure of `function` with `utf8Text`, the library's
// text converted to UTF-8. initlibrary and testConnection never run a
// dialogue, so nothing of theirs was approved. `ecrNumber` is the number
// the register gave initlibrary.
Verdict judge(const std::string& function, const std::string& utf8Text, std::int32_t ecrNumber);

} // namespace ruvcli

#endif
