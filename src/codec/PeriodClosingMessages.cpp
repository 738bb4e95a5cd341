#include "PeriodClosingMessages.h"

#include "Frame.h"

namespace ruvpos {
namespace {

constexpr std::array<Field, 1> layoutI = {Field::OperatorNumber};
constexpr std::array<Field, 4> layoutJ = {Field::TerminalId, Field::BookkeepingPeriod,
                                          Field::AuthorizationCode,
                                          Field::RetrievalReferenceNumber};

} // namespace

void ClosePeriodI::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutI, typeText);
}
std::string ClosePeriodI::build() const {
    return buildLayout(true, layoutI);
}

void ClosePeriodResponseJ::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layoutJ, typeText);
}
std::string ClosePeriodResponseJ::build() const {
    return buildLayout(true, layoutJ);
}

} // namespace ruvpos
