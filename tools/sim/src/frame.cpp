/*
 * Builds and takes apart frames of STX, payload, ETX and check byte. decodeFrame cuts the payload
 * into fields by walking the widths that layoutOf gives for its first character. Damaged input
 * raises no error: what can be cut out is returned, and checkOk carries the verdict.
 */
#include "ruvsim/frame.hpp"

#include <algorithm>
#include <cctype>

namespace ruvsim {

std::uint8_t checkByte(std::string_view payload) {
    // Starting from ETX folds it into the XOR, so the check covers payload and ETX but not STX.
    auto check = static_cast<std::uint8_t>(etx);
    for (char c : payload)
        check ^= static_cast<std::uint8_t>(c);
    return check;
}

std::string encodeFrame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 3);
    frame += stx;
    frame += payload;
    frame += etx;
    frame += static_cast<char>(checkByte(payload));
    return frame;
}

std::optional<std::string> Frame::field(Field f) const {
    for (const auto& value : fields)
        if (value.field == f)
            return value.text;
    return std::nullopt;
}

int readCount(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    int sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        sign = text[i++] == '-' ? -1 : 1;
    int value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10 + (text[i] - '0');
    return sign * value;
}

Frame decodeFrame(std::string bytes, Side from) {
    Frame frame;
    frame.from = from;
    frame.bytes = std::move(bytes);
    const std::string& b = frame.bytes;
    // In a six-byte frame ETX is at index 4 and the payload is the three bytes from index 1.
    // Without ETX there, everything after the first byte is payload and checkOk is false.
    const bool closed = b.size() >= 3 && b[b.size() - 2] == etx;
    const std::size_t end = closed ? b.size() - 2 : b.size();
    if (end > 1)
        frame.payload = b.substr(1, end - 1);
    frame.checkOk = closed && static_cast<std::uint8_t>(b.back()) == checkByte(frame.payload);
    if (frame.payload.empty())
        return frame;
    frame.type = frame.payload[0];
    std::size_t at = 1;
    for (const auto& spec : layoutOf(frame.type)) {
        if (at >= frame.payload.size())
            break;
        std::size_t width = spec.width;
        // The width includes the two count digits, so "03ABC" takes 5. A negative count becomes 0,
        // since the cast would make it a huge width.
        if (spec.field == Field::Cardholder)
            width = 2 + static_cast<std::size_t>(
                            std::max(0, readCount(std::string_view(frame.payload).substr(at, 2))));
        // A payload that ends early leaves its last field short, and the fields behind it are left
        // out.
        frame.fields.push_back({spec.field, frame.payload.substr(at, width)});
        at += width;
    }
    return frame;
}

} // namespace ruvsim
