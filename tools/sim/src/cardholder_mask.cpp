/*
 * Walks the terminal's bytes through three states: outside a frame, in its payload, at its check
 * byte. payloadByte() finds the count's place from the type character, reads the count, stars what
 * it hides and gathers the flipped bits for the check byte. The state lives in the object, so one
 * CardholderMask must see the stream in order.
 */
#include "cardholder_mask.hpp"

#include "ruvsim/frame.hpp"

#include <algorithm>

namespace ruvsim::detail {
namespace {

constexpr std::size_t countWidth = 2;
constexpr int visible = 4;

// The payload offset of the type's card-holder count, after the type
// character and the fixed fields before it; 0 when the type has none.
std::size_t cardholderOffset(char type) {
    std::size_t at = 1;
    for (const auto& spec : layoutOf(type)) {
        if (spec.field == Field::Cardholder)
            return at;
        at += spec.width;
    }
    return 0;
}

} // namespace

void CardholderMask::payloadByte(char& byte) {
    if (at_ == 0)
        fieldAt_ = cardholderOffset(byte);
    if (fieldAt_ != 0 && at_ >= fieldAt_ && at_ < fieldAt_ + countWidth) {
        count_ += byte;
        // A count of 19 hides 15 characters; max keeps a count below 4 from wrapping to a huge
        // length.
        if (count_.size() == countWidth)
            hidden_ = static_cast<std::size_t>(std::max(0, readCount(count_) - visible));
    } else if (fieldAt_ != 0 && at_ >= fieldAt_ + countWidth &&
               at_ < fieldAt_ + countWidth + hidden_) {
        changed_ ^= static_cast<std::uint8_t>(byte ^ '*');
        byte = '*';
    }
    ++at_;
}

std::string CardholderMask::apply(std::string bytes) {
    for (char& byte : bytes) {
        switch (state_) {
        case State::Outside:
            if (byte == stx) {
                state_ = State::Payload;
                at_ = fieldAt_ = hidden_ = 0;
                count_.clear();
                changed_ = 0;
            }
            break;
        case State::Payload:
            if (byte == etx)
                state_ = State::Check;
            else
                payloadByte(byte);
            break;
        case State::Check:
            // Whatever comes here is the check byte, even one equal to STX or ETX. Masking a lone
            // '1' (0x31) flips 0x1B.
            byte = static_cast<char>(static_cast<std::uint8_t>(byte) ^ changed_);
            state_ = State::Outside;
            break;
        }
    }
    return bytes;
}

} // namespace ruvsim::detail
