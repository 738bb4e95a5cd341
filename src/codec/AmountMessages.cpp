#include "AmountMessages.h"

#include "Frame.h"

namespace ruvpos {
namespace {

using F = Field;

// SendAmount6 writes its entries in this order whatever the type; in type '4'
// the cashback is never set, adds nothing, and the operator moves up.
constexpr std::array<Field, 4> layout6 = {F::AMount, F::CurrencyCode, F::Cashback,
                                          F::OperatorNumber};
constexpr std::array<Field, 3> layout4 = {F::AMount, F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 5> layout8 = {F::AMount, F::LoyaltyPremium, F::LoyaltyScheme,
                                          F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 6> layoutA = {F::AMount,        F::Cashback,     F::LoyaltyPremium,
                                          F::LoyaltyScheme, F::CurrencyCode, F::OperatorNumber};
constexpr std::array<Field, 3> layoutC = {F::LoyaltyPremium, F::LoyaltyScheme, F::OperatorNumber};
constexpr std::array<Field, 4> layoutE = {F::LoyaltyPremium, F::LoyaltyScheme, F::CurrencyCode,
                                          F::OperatorNumber};
constexpr std::array<Field, 4> layoutG = {F::AMount, F::LoyaltyScheme, F::CurrencyCode,
                                          F::OperatorNumber};

} // namespace

void SendAmount6::parse(std::string frame) {
    const std::string payload = unwrapFrame(std::move(frame));
    const bool typeFour = !payload.empty() && payload[0] == '4';
    parsePayload(payload, true, typeFour ? Layout(layout4) : Layout(layout6), typeText);
}
std::string SendAmount6::build() const {
    return buildLayout(true, layout6);
}

void SendAmount8::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layout8, typeText);
}
std::string SendAmount8::build() const {
    return buildLayout(true, layout8);
}

void SendAmountA::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutA, typeText);
}
std::string SendAmountA::build() const {
    return buildLayout(true, layoutA);
}

void SendAmountC::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutC, typeText);
}
std::string SendAmountC::build() const {
    return buildLayout(true, layoutC);
}

void SendAmountE::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutE, typeText);
}
std::string SendAmountE::build() const {
    return buildLayout(true, layoutE);
}

void SendAmountG::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutG, typeText);
}
std::string SendAmountG::build() const {
    return buildLayout(true, layoutG);
}

} // namespace ruvpos
