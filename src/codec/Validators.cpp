/*
 * Holds the width and refusal text of each entry and checks values against them. One table answers
 * both fieldWidth, which parsing uses to cut, and validateField, which storing uses to check, so
 * the two cannot disagree. Entries are checked for length, not content; only the ECR number and
 * the card-holder count are also read as numbers, through readDecimal.
 */
#include "Validators.h"

#include "LibraryError.h"

#include <array>
#include <climits>

namespace ruvpos {
namespace {

struct EntryRule {
    std::size_t width;
    const char* refusal;
};

// Indexed by Field.
constexpr std::array<EntryRule, FieldCount> entryRules = {{
    {8, "TerminalId have wrong length!"},
    {6, "BookkeepingPeriod have wrong length!"},
    {6, "AuthorizationCode have wrong length!"},
    {15, "RetrievalReferenceNumber have wrong length!"},
    {12, "AMount have wrong length!"},
    {12, "Cashback have wrong length!"},
    {12, "LoyaltyPremium have wrong length!"},
    {6, "LoyaltyScheme have wrong length!"},
    {2, "CardholderId have wrong length!"},
    {3, "CurrencyCode have wrong length!"},
    {4, "OperatorNumber have wrong length!"},
    {2, "AbortMessage have wrong length!"},
}};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

long readDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const long digit = text[i] - '0';
        // Stops at LONG_MAX instead of overflowing: with a 32-bit long, 214748364 followed by 8
        // exceeds (LONG_MAX - 8) / 10 = 214748363 and is clamped, and further digits leave it
        // there.
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::size_t fieldWidth(Field field) {
    return entryRules[indexOf(field)].width;
}

const char* cardholderLengthText() {
    return entryRules[indexOf(Field::CardholderId)].refusal;
}

void validateEcrNumber(const std::string& value) {
    if (value.size() != 2) {
        throw LibraryError("EcrNumber have wrong length!");
    }
    const long number = readDecimal(value);
    // "07" and " 7" both read as 7 and pass; "00", "99" and "AB", which reads as 0, are refused.
    if (number < 1 || number > 98) {
        throw LibraryError("ECR not's in range!");
    }
}

void validateField(Field field, const std::string& value) {
    const EntryRule& rule = entryRules[indexOf(field)];
    if (field == Field::CardholderId) {
        const long count = readDecimal(std::string_view(value).substr(0, 2));
        // The subtraction is signed so that an empty value gives -2 rather than wrapping round.
        // "04ABCD" passes with 6 - 2 = 4, and so does "00" alone, an empty card-holder id.
        if (static_cast<long>(value.size()) - 2 != count) {
            throw LibraryError(rule.refusal);
        }
        return;
    }
    if (value.size() != rule.width) {
        throw LibraryError(rule.refusal);
    }
}

} // namespace ruvpos
