/*
 * Parses and builds the amount messages by pairing each class with a layout table. parse strips
 * the framing bytes with unwrapFrame and gives the payload to parsePayload together with the
 * table; build gives a table to buildLayout, so the wire order is written down in one place.
 * SendAmount6 is the one class that chooses between two tables when parsing.
 */
#include "AmountMessages.h"

#include "Frame.h"
#include "MessageLayouts.h"

namespace ruvpos {

void SendAmount6::parse(std::string frame) {
    const std::string payload = unwrapFrame(std::move(frame));
    // A '4' has no cashback on the wire, so the four-entry table would take its operator for the
    // cashback. An empty payload falls to the '6' table. The two arrays differ in type because
    // they differ in length, hence the conversions to Layout.
    const bool typeFour = !payload.empty() && payload[0] == '4';
    parsePayload(payload, true, typeFour ? Layout(layouts::amount4) : Layout(layouts::amount6),
                 typeText);
}
std::string SendAmount6::build() const {
    return buildLayout(true, layouts::amount6);
}

void SendAmount8::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::amount8, typeText);
}
std::string SendAmount8::build() const {
    return buildLayout(true, layouts::amount8);
}

void SendAmountA::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::amountA, typeText);
}
std::string SendAmountA::build() const {
    return buildLayout(true, layouts::amountA);
}

void SendAmountC::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::amountC, typeText);
}
std::string SendAmountC::build() const {
    return buildLayout(true, layouts::amountC);
}

void SendAmountE::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::amountE, typeText);
}
std::string SendAmountE::build() const {
    return buildLayout(true, layouts::amountE);
}

void SendAmountG::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::amountG, typeText);
}
std::string SendAmountG::build() const {
    return buildLayout(true, layouts::amountG);
}

} // namespace ruvpos
