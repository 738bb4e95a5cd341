/*
 * Parses and builds the two period-closing messages. Each class passes one layout to both
 * parsePayload and buildLayout, so reading and writing agree; true includes the operation code
 * after the ECR number.
 */
#include "PeriodClosingMessages.h"

#include "Frame.h"
#include "MessageLayouts.h"

namespace ruvpos {

void ClosePeriodI::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::closingI, typeText);
}
std::string ClosePeriodI::build() const {
    return buildLayout(true, layouts::closingI);
}

void ClosePeriodResponseJ::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::closingJ, typeText);
}
std::string ClosePeriodResponseJ::build() const {
    return buildLayout(true, layouts::closingJ);
}

} // namespace ruvpos
