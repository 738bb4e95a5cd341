#ifndef RUVPOS_CODEC_MESSAGELAYOUTS_H
#define RUVPOS_CODEC_MESSAGELAYOUTS_H

#include "Field.h"

#include <array>

// The entries of every message after its head, in wire order. The message
// classes cut and build their payloads with these, and the line trace names
// the fields of a frame with them.
namespace ruvpos::layouts {

using F = Field;

constexpr std::array<Field, 1> abort2 = {F::AbortMessage};

// SendAmount6 writes its entries in this order whatever the type; in type '4'
// the cashback is never set, adds nothing, and the operator moves up.
constexpr std::array<Field, 4> amount6 = {F::AMount, F::CurrencyCode, F::Cashback,
                                          F::OperatorNumber};
constexpr std::array<Field, 3> amount4 = {F::AMount, F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 5> amount8 = {F::AMount, F::LoyaltyPremium, F::LoyaltyScheme,
                                          F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 6> amountA = {F::AMount,        F::Cashback,     F::LoyaltyPremium,
                                          F::LoyaltyScheme, F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 3> amountC = {F::LoyaltyPremium, F::LoyaltyScheme, F::OperatorNumber};
constexpr std::array<Field, 4> amountE = {F::LoyaltyPremium, F::LoyaltyScheme, F::CurrencyCode,
                                          F::OperatorNumber};
constexpr std::array<Field, 4> amountG = {F::AMount, F::LoyaltyScheme, F::CurrencyCode,
                                          F::OperatorNumber};

constexpr std::array<Field, 6> reply5 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::CardholderId};
constexpr std::array<Field, 7> reply7 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::Cashback,          F::CardholderId};
constexpr std::array<Field, 7> reply9 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::LoyaltyPremium,    F::CardholderId};
constexpr std::array<Field, 8> replyB = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::Cashback,          F::LoyaltyPremium,    F::CardholderId};
// Also the layout of 'F'; 'H' has the layout of '5'.
constexpr std::array<Field, 6> replyD = {F::TerminalId,        F::BookkeepingPeriod,
                                         F::AuthorizationCode, F::RetrievalReferenceNumber,
                                         F::LoyaltyPremium,    F::CardholderId};

constexpr std::array<Field, 1> closingI = {F::OperatorNumber};
constexpr std::array<Field, 4> closingJ = {F::TerminalId, F::BookkeepingPeriod,
                                           F::AuthorizationCode, F::RetrievalReferenceNumber};

} // namespace ruvpos::layouts

#endif
