/*
 * Pins the rules for accepting values: how a decimal count is read, which ECR numbers pass, how
 * wide the fixed fields are, and how the card-holder entry's length follows from its own count.
 * readDecimal and validateField are called directly; the setters run on message objects, mostly
 * ones that already hold a good value, so that a refusal can be seen to leave it in place. errorOf
 * turns a refusal into text, with "" standing for acceptance.
 */
#include "AuthorisationMessages.h"
#include "LibraryError.h"
#include "OpeningMessages.h"
#include "TestSupport.h"
#include "Validators.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using codectest::errorOf;
using ruvpos::Field;

constexpr const char* wrongEcrLength = "EcrNumber have wrong length!";
constexpr const char* ecrOutOfRange = "ECR not's in range!";

// Leading white space is skipped, then one sign may follow, then digits are read up to the first
// other character. Thus "16abc" gives 16, while "+-3" gives 0 because the second sign ends the
// reading before any digit. Text without digits also gives 0 and raises no error, so "AB" and "00"
// cannot be told apart by the result.
TEST(ReadDecimal, ReadsLikeTheTerminalsCounts) {
    struct Case {
        std::string text;
        long value;
    };
    const std::vector<Case> cases = {
        {"07", 7},
        {"98", 98},
        {" 5", 5},
        {"\t\n\v\f\r3", 3},
        {"+7", 7},
        {"-1", -1},
        {"7x", 7},
        {"x7", 0},
        {"AB", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"00", 0},
        {"16abc", 16},
        // The characters next to the digits end a count: ':' after '9',
        // '/' before '0'.
        {"1:", 1},
        {"9/", 9},
        {"0:", 0},
        {"/5", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ruvpos::readDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

// The length is judged before the number: "001" would read as 1 but is refused for its length. Two
// characters then pass when they read as 1 to 98, so " 5" and "7x" count as 5 and 7, while "ab"
// reads as 0 and is out of range.
TEST(SetEcrNumber, AcceptsTwoCharactersReadingOneToNinetyEight) {
    struct Case {
        std::string value;
        const char* error; // "" when accepted
    };
    const std::vector<Case> cases = {
        {"01", ""},
        {"98", ""},
        {"42", ""},
        {" 5", ""},
        {"7x", ""},
        {"+7", ""},
        {"00", ecrOutOfRange},
        {"99", ecrOutOfRange},
        {"-1", ecrOutOfRange},
        {"ab", ecrOutOfRange},
        {"  ", ecrOutOfRange},
        {"1", wrongEcrLength},
        {"001", wrongEcrLength},
        {"", wrongEcrLength},
    };
    for (const Case& c : cases) {
        ruvpos::AscAmount3 message;
        // "33" is not among the cases, so a kept value cannot be mistaken for a newly stored one.
        message.setEcrNumber("33");
        const std::string error = errorOf([&] { message.setEcrNumber(c.value); });
        EXPECT_EQ(error, c.error) << '"' << c.value << '"';
        // Stored exactly as given, never normalised; kept as it was on a refusal.
        EXPECT_EQ(message.getEcrNumber(), error.empty() ? c.value : "33") << '"' << c.value << '"';
    }
}

TEST(SetEcrNumber, RefusalCarriesNoClassPrefixAndIsTheLibraryError) {
    ruvpos::Authorisation5 message;
    // errorOf accepts any std::exception, so the exception type needs this check of its own.
    EXPECT_THROW(message.setEcrNumber("99"), ruvpos::LibraryError);
    EXPECT_EQ(errorOf([&] { message.setEcrNumber("9"); }), wrongEcrLength);
}

// validateField reports the bare text; the class prefix appears only when a message's field setter
// refuses, as the FieldSetter test shows.
TEST(ValidateField, FixedWidthEntriesAcceptAnyCharactersOfTheirWidth) {
    struct Case {
        Field field;
        std::size_t width;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {Field::TerminalId, 8, "TerminalId have wrong length!"},
        {Field::BookkeepingPeriod, 6, "BookkeepingPeriod have wrong length!"},
        {Field::AuthorizationCode, 6, "AuthorizationCode have wrong length!"},
        {Field::RetrievalReferenceNumber, 15, "RetrievalReferenceNumber have wrong length!"},
        {Field::AMount, 12, "AMount have wrong length!"},
        {Field::Cashback, 12, "Cashback have wrong length!"},
        {Field::LoyaltyPremium, 12, "LoyaltyPremium have wrong length!"},
        {Field::LoyaltyScheme, 6, "LoyaltyScheme have wrong length!"},
        {Field::CurrencyCode, 3, "CurrencyCode have wrong length!"},
        {Field::OperatorNumber, 4, "OperatorNumber have wrong length!"},
        {Field::AbortMessage, 2, "AbortMessage have wrong length!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        // Only the length counts: digits, letters, blanks and high bytes all pass.
        for (const char filler : {'0', 'Z', ' ', '\xE0'}) {
            const std::string value(c.width, filler);
            EXPECT_EQ(errorOf([&] { ruvpos::validateField(c.field, value); }), "");
        }
        // The narrowest field here is 2 wide, so width - 1 never wraps below zero and always
        // differs from the empty case.
        for (const std::size_t length : {std::size_t{0}, c.width - 1, c.width + 1}) {
            const std::string value(length, '1');
            EXPECT_EQ(errorOf([&] { ruvpos::validateField(c.field, value); }), c.refusal)
                << length << " characters";
        }
    }
}

TEST(SetCardholderId, LengthMustBeTwoPlusTheCountItStartsWith) {
    // The count is read decimally: a blank before it and a sign are allowed,
    // and no digits at all read as 0.
    const std::vector<std::string> accepted = {
        "00", "05abcde", "16" + std::string(16, '4'), "AB", " 3abc", "+2ab",
    };
    // "05" asks for 2 + 5 = 7 characters, so 6 and 8 are refused. "-1" asks for 2 - 1 = 1
    // character but already has two, so no value starting with it can fit. "ABx" counts 0 and has
    // one character too many, and "16" brings none of its sixteen.
    const std::vector<std::string> refused = {
        "05abcd", "05abcdef", "5", "0", "", "-1", "-1x", "ABx", "16",
    };
    const std::string refusal = "class Authorisation7 *: CardholderId have wrong length!";
    // Returns the error together with the entry afterwards, so one comparison covers both. The
    // starting value "04wxyz" is in neither list.
    const auto offer = [](const std::string& value) {
        ruvpos::Authorisation7 message;
        message.setCardholderId("04wxyz");
        const std::string error = errorOf([&] { message.setCardholderId(value); });
        return std::pair{error, message.getCardholderId()};
    };
    for (const std::string& value : accepted) {
        EXPECT_EQ(offer(value), std::pair(std::string(), value)) << '"' << value << '"';
    }
    for (const std::string& value : refused) {
        EXPECT_EQ(offer(value), std::pair(refusal, std::string("04wxyz"))) << '"' << value << '"';
    }
}

// The whole text is compared, so a doubled prefix or another class's name would fail. "TERM001"
// has seven characters where the field takes eight.
TEST(FieldSetter, RefusalIsTheValidatorsTextPrefixedOnceByTheClass) {
    ruvpos::Authorisation5 message;
    message.setTerminalId("TERM0001");
    EXPECT_THROW(message.setTerminalId("TERM001"), ruvpos::LibraryError);
    EXPECT_EQ(errorOf([&] { message.setTerminalId("TERM001"); }),
              "class Authorisation5 *: TerminalId have wrong length!");
    EXPECT_EQ(message.getTerminalId(), "TERM0001");
}

} // namespace
