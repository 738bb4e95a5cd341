#include "OpeningMessages.h"

#include "Frame.h"
#include "LibraryError.h"
#include "MessageLayouts.h"

namespace ruvpos {

void RequestApproval1::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), false, {}, typeText);
}

std::string RequestApproval1::build() const {
    std::string payload(1, MessageType);
    payload += EcrNumber;
    if (payload.size() != 3) {
        throw LibraryError("Packet is not valid");
    }
    return buildFrame(std::move(payload));
}

void AbortMessage2::parse(std::string frame) {
    const std::string payload = unwrapFrame(std::move(frame));
    parsePayload(payload, false, {}, typeText);
    // Up to 4 characters are cut so that a code of the wrong length is
    // refused by the entry's rule rather than passing truncated.
    setAbortMessage(cutField(payload, 3, 4));
}

std::string AbortMessage2::build() const {
    return buildLayout(false, layouts::abort2);
}

void AscAmount3::parse(std::string frame) {
    parsePayload(unwrapFrame(std::move(frame)), false, {}, typeText);
}

std::string AscAmount3::build() const {
    return buildLayout(false, {});
}

} // namespace ruvpos
