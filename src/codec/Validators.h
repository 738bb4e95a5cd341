#ifndef RUVPOS_CODEC_VALIDATORS_H
#define RUVPOS_CODEC_VALIDATORS_H

#include "Field.h"

#include <string>
#include <string_view>

namespace ruvpos {

// Reads a text as a decimal number the way the terminal's counts are read:
// leading white space, one optional sign, then digits up to the first other
// character. No digits give 0.
long readDecimal(std::string_view text);

// The fixed width of an entry; the card-holder entry has none (its width is
// 2 plus the count in its first two characters) and reports 2.
std::size_t fieldWidth(Field field);

// Refuses an ECR number that is not 2 characters, or does not read as 1 to
// 98, with the bare texts "EcrNumber have wrong length!" and "ECR not's in
// range!".
void validateEcrNumber(const std::string& value);

// Refuses a value of the wrong width for its entry with "<Entry> have wrong
// length!". The card-holder entry must be 2 characters longer than the
// count its first two characters hold.
void validateField(Field field, const std::string& value);

// The text of a card-holder refusal, for callers that detect one before the
// value is cut.
const char* cardholderLengthText();

} // namespace ruvpos

#endif
