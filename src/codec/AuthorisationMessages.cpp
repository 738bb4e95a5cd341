/*
 * Parses and builds the authorisation replies, each class naming the layout table that both
 * directions use. parse unwraps the frame and lets parsePayload cut the payload by that table;
 * build passes the same table to buildLayout. Seven classes share five tables, so a change to
 * reply5 or replyD reaches two message types.
 */
#include "AuthorisationMessages.h"

#include "Frame.h"
#include "MessageLayouts.h"

namespace ruvpos {

void Authorisation5::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::reply5, typeText);
}
std::string Authorisation5::build() const {
    return buildLayout(true, layouts::reply5);
}

void Authorisation7::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::reply7, typeText);
}
std::string Authorisation7::build() const {
    return buildLayout(true, layouts::reply7);
}

void Authorisation9::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::reply9, typeText);
}
std::string Authorisation9::build() const {
    return buildLayout(true, layouts::reply9);
}

void AuthorisationB::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::replyB, typeText);
}
std::string AuthorisationB::build() const {
    return buildLayout(true, layouts::replyB);
}

void AuthorisationD::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::replyD, typeText);
}
std::string AuthorisationD::build() const {
    return buildLayout(true, layouts::replyD);
}

void AuthorisationF::parse(std::string frame) {
    // An 'F' carries the same six entries as a 'D', so the table is shared and typeText alone
    // differs between the two calls.
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::replyD, typeText);
}
std::string AuthorisationF::build() const {
    return buildLayout(true, layouts::replyD);
}

void AuthorisationH::parse(std::string frame) {
    // Shares the table of '5'. An entry added to only one of the two replies would need a separate
    // table.
    parsePayload(unwrapFrame(std::move(frame)), true, layouts::reply5, typeText);
}
std::string AuthorisationH::build() const {
    return buildLayout(true, layouts::reply5);
}

} // namespace ruvpos
