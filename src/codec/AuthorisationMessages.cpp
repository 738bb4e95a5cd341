#include "AuthorisationMessages.h"

#include "Frame.h"

namespace ruvpos {
namespace {

using F = Field;

constexpr std::array<Field, 6> layout5 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::CardholderId};
constexpr std::array<Field, 7> layout7 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::Cashback,          F::CardholderId};
constexpr std::array<Field, 7> layout9 = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::LoyaltyPremium,    F::CardholderId};
constexpr std::array<Field, 8> layoutB = {
    F::TerminalId, F::BookkeepingPeriod, F::AuthorizationCode, F::RetrievalReferenceNumber,
    F::AMount,     F::Cashback,          F::LoyaltyPremium,    F::CardholderId};
// Also the layout of 'F'; 'H' has the layout of '5'.
constexpr std::array<Field, 6> layoutD = {F::TerminalId,        F::BookkeepingPeriod,
                                          F::AuthorizationCode, F::RetrievalReferenceNumber,
                                          F::LoyaltyPremium,    F::CardholderId};

} // namespace

void Authorisation5::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layout5, typeText);
}
std::string Authorisation5::build() const {
    return buildLayout(true, layout5);
}

void Authorisation7::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layout7, typeText);
}
std::string Authorisation7::build() const {
    return buildLayout(true, layout7);
}

void Authorisation9::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layout9, typeText);
}
std::string Authorisation9::build() const {
    return buildLayout(true, layout9);
}

void AuthorisationB::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutB, typeText);
}
std::string AuthorisationB::build() const {
    return buildLayout(true, layoutB);
}

void AuthorisationD::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutD, typeText);
}
std::string AuthorisationD::build() const {
    return buildLayout(true, layoutD);
}

void AuthorisationF::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutD, typeText);
}
std::string AuthorisationF::build() const {
    return buildLayout(true, layoutD);
}

void AuthorisationH::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layout5, typeText);
}
std::string AuthorisationH::build() const {
    return buildLayout(true, layout5);
}

} // namespace ruvpos
