#ifndef RUVPOS_CODEC_FRAME_H
#define RUVPOS_CODEC_FRAME_H

#include <string>

namespace ruvpos {

// Control bytes of the line. A frame is STX, the payload, ETX and a check
// byte; single ACK bytes confirm frames outside of any frame.
constexpr char STX = '\x02';
constexpr char ETX = '\x03';
constexpr char ACK = '\x06';

// Wraps a payload into a frame: STX, payload, ETX, then the XOR of every
// payload byte and of ETX.
std::string buildFrame(std::string payload);

// Returns the payload of a received frame. Nothing is verified: the last byte
// is taken for the check byte and dropped, and every STX or ETX byte before
// it is dropped wherever it stands.
std::string unwrapFrame(std::string frame);

} // namespace ruvpos

#endif
