/*
 * Describes each known message type as an ordered list of fields and widths, and answers questions
 * about a type from that. The lists are put together from shared heads and field constants, and
 * layoutOf picks one by the type character. Order and widths are the wire format: decodeFrame adds
 * them up to find where a field starts, so a wrong width shifts everything behind it. The type
 * character itself is not part of a list.
 */
#include "ruvsim/layout.hpp"

#include <array>
#include <utility>

namespace ruvsim {
namespace {

// Width 0 marks a field that brings its own length as two leading digits; decodeFrame and
// payloadLength both treat it specially.
constexpr std::size_t counted = 0;

// One table serves both directions, so a name that fieldName gives is found again by
// fieldFromName. Some texts differ from their enumerators, such as "CardholderId" and
// "AbortMessage". The array size has to grow with a new entry.
const std::array<std::pair<Field, const char*>, 14> names = {{
    {Field::EcrNumber, "EcrNumber"},
    {Field::OperationCode, "OperationCode"},
    {Field::TerminalId, "TerminalId"},
    {Field::BookkeepingPeriod, "BookkeepingPeriod"},
    {Field::AuthorizationCode, "AuthorizationCode"},
    {Field::RetrievalReferenceNumber, "RetrievalReferenceNumber"},
    {Field::Amount, "AMount"},
    {Field::Cashback, "Cashback"},
    {Field::LoyaltyPremium, "LoyaltyPremium"},
    {Field::LoyaltyScheme, "LoyaltyScheme"},
    {Field::CurrencyCode, "CurrencyCode"},
    {Field::OperatorNumber, "OperatorNumber"},
    {Field::Cardholder, "CardholderId"},
    {Field::ResponseCode, "AbortMessage"},
}};

using Layout = std::vector<FieldSpec>;

// Puts the two-character EcrNumber first, then the operation code where the type has one, so
// `rest` starts at payload offset 3 or 4.
Layout withHead(bool operationCode, Layout rest) {
    Layout layout{{Field::EcrNumber, 2}};
    if (operationCode)
        layout.push_back({Field::OperationCode, 1});
    layout.insert(layout.end(), rest.begin(), rest.end());
    return layout;
}

// Every authorisation reply and the closing reply start with these four.
Layout replyHead(Layout rest) {
    // These add up to 35 characters. With the type character, EcrNumber and operation code before
    // them, the next field starts at payload offset 39.
    Layout layout{{Field::TerminalId, 8},
                  {Field::BookkeepingPeriod, 6},
                  {Field::AuthorizationCode, 6},
                  {Field::RetrievalReferenceNumber, 15}};
    layout.insert(layout.end(), rest.begin(), rest.end());
    return withHead(true, layout);
}

constexpr FieldSpec amount{Field::Amount, 12};
constexpr FieldSpec cashback{Field::Cashback, 12};
constexpr FieldSpec premium{Field::LoyaltyPremium, 12};
constexpr FieldSpec scheme{Field::LoyaltyScheme, 6};
constexpr FieldSpec currency{Field::CurrencyCode, 3};
constexpr FieldSpec operatorNumber{Field::OperatorNumber, 4};
constexpr FieldSpec cardholder{Field::Cardholder, counted};

} // namespace

const char* fieldName(Field field) {
    for (const auto& [f, name] : names)
        if (f == field)
            return name;
    return "?";
}

// The match is exact, including case; an unknown name gives nullopt.
std::optional<Field> fieldFromName(std::string_view name) {
    for (const auto& [f, n] : names)
        if (name == n)
            return f;
    return std::nullopt;
}

// The first call builds all the lists, whatever type it asks for, and they last until the program
// ends, so callers may keep the reference. An unknown type gets the empty list, not an error.
const std::vector<FieldSpec>& layoutOf(char type) {
    static const Layout none;
    static const Layout t1 = withHead(false, {});
    static const Layout t2 = withHead(false, {{Field::ResponseCode, 2}});
    static const Layout t4 = withHead(true, {amount, currency, operatorNumber});
    // Type '6' carries the currency between the amount and the cashback.
    static const Layout t6 = withHead(true, {amount, currency, cashback, operatorNumber});
    static const Layout t8 = withHead(true, {amount, premium, scheme, currency, operatorNumber});
    static const Layout tA =
        withHead(true, {amount, cashback, premium, scheme, currency, operatorNumber});
    // Type 'C' is the one amount message without a currency code.
    static const Layout tC = withHead(true, {premium, scheme, operatorNumber});
    static const Layout tE = withHead(true, {premium, scheme, currency, operatorNumber});
    static const Layout tG = withHead(true, {amount, scheme, currency, operatorNumber});
    static const Layout tI = withHead(true, {operatorNumber});
    static const Layout t5 = replyHead({amount, cardholder});
    static const Layout t7 = replyHead({amount, cashback, cardholder});
    static const Layout t9 = replyHead({amount, premium, cardholder});
    static const Layout tB = replyHead({amount, cashback, premium, cardholder});
    static const Layout tD = replyHead({premium, cardholder});
    static const Layout tJ = replyHead({});
    // Types with the same fields share a list: '3' uses that of '1', 'H' that of '5', and 'F' that
    // of 'D'.
    switch (type) {
    case '1':
    case '3':
        return t1;
    case '2':
        return t2;
    case '4':
        return t4;
    case '6':
        return t6;
    case '8':
        return t8;
    case 'A':
        return tA;
    case 'C':
        return tC;
    case 'E':
        return tE;
    case 'G':
        return tG;
    case 'I':
        return tI;
    case '5':
    case 'H':
        return t5;
    case '7':
        return t7;
    case '9':
        return t9;
    case 'B':
        return tB;
    case 'D':
    case 'F':
        return tD;
    case 'J':
        return tJ;
    default:
        return none;
    }
}

// Works because every known type has at least EcrNumber in its list.
bool isMessageType(char type) {
    return !layoutOf(type).empty();
}

// The length with an empty counted field, of which only the two digits are added. Type '4' gives
// 1+2+1+12+3+4 = 23, type '5' gives 1+3+35+12+2 = 53, and an unknown type gives 1.
std::size_t payloadLength(char type) {
    std::size_t length = 1;
    for (const auto& spec : layoutOf(type))
        length += spec.width == counted ? 2 : spec.width;
    return length;
}

// Each character is one operation code the type may carry, so '4' allows four. No code appears
// under two types.
std::string_view operationCodesOf(char type) {
    switch (type) {
    case '4':
        return "1245";
    case '6':
        return "36";
    case '8':
        return "7";
    case 'A':
        return "8";
    case 'C':
        return "9";
    case 'E':
        return "A";
    case 'G':
        return "B";
    case 'I':
        return "C";
    default:
        return {};
    }
}

// Also true for 'C', 'E' and 'I', whose lists have no Amount field: the test is whether the type
// has operation codes.
bool isAmountType(char type) {
    return !operationCodesOf(type).empty();
}

} // namespace ruvsim
