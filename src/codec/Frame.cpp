/*
 * Wraps payloads into line frames and strips received ones back to their payload.
 */
#include "Frame.h"

namespace ruvpos {

std::string buildFrame(std::string payload) {
    std::string frame;
    // Three more bytes than the payload: STX, ETX and the check byte.
    frame.reserve(payload.size() + 3);
    frame.push_back(STX);
    frame += payload;
    frame.push_back(ETX);
    // Starts after STX, which is not part of the check. An empty payload works too, as frame[1] is
    // then ETX. For the payload 4 the check is 0x34 ^ 0x03 = 0x37.
    char check = frame[1];
    for (std::size_t i = 2; i < frame.size(); ++i) {
        check = static_cast<char>(check ^ frame[i]);
    }
    frame.push_back(check);
    return frame;
}

std::string unwrapFrame(std::string frame) {
    std::string payload;
    if (frame.size() < 2) {
        return payload;
    }
    payload.reserve(frame.size());
    // Writing the bound as i + 1 leaves out the last byte, the check byte, which may itself equal
    // any payload character.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        const char byte = frame[i];
        if (byte != STX && byte != ETX) {
            payload.push_back(byte);
        }
    }
    return payload;
}

} // namespace ruvpos
