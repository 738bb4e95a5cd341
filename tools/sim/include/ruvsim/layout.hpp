// The payload layouts of every message type on the terminal line.
//
// A payload is the message type character followed by fixed-width text
// fields. Only the card-holder field of the authorisation replies varies:
// a two-digit decimal count followed by that many characters.
#ifndef RUVSIM_LAYOUT_HPP
#define RUVSIM_LAYOUT_HPP

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ruvsim {

enum class Field {
    EcrNumber,
    OperationCode,
    TerminalId,
    BookkeepingPeriod,
    AuthorizationCode,
    RetrievalReferenceNumber,
    Amount,
    Cashback,
    LoyaltyPremium,
    LoyaltyScheme,
    CurrencyCode,
    OperatorNumber,
    Cardholder,
    ResponseCode,
};

// The name the protocol gives the field ("AMount", "CardholderId", ...).
const char* fieldName(Field field);
std::optional<Field> fieldFromName(std::string_view name);

struct FieldSpec {
    Field field;
    // Width in characters; 0 marks the counted card-holder field.
    std::size_t width;
};

// The fields after the type character, in payload order. Empty for a
// character that is no message type.
const std::vector<FieldSpec>& layoutOf(char type);
bool isMessageType(char type);

// Payload length of a type, the type character included; a counted
// card-holder field adds only its two count characters.
std::size_t payloadLength(char type);

// The operation codes an amount or closing message may carry: the
// character at the end of the name of the operation that sends it. Empty
// for the other types.
std::string_view operationCodesOf(char type);

// Types the library sends in place of an amount: the amount messages and the
// period-closing request.
bool isAmountType(char type);

} // namespace ruvsim

#endif
