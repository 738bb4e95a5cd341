/*
 * Words what is wrong with a frame from the library. verifyLibraryFrame() goes from the check byte
 * and length to the single fields and appends one text for each finding, so one frame can yield
 * several. The two text helpers give bytes and types a printable form for these messages.
 */
#include "verify.hpp"

#include <cstdio>

namespace ruvsim::detail {

std::string byteText(char byte) {
    char text[8];
    // Without the cast a negative char would print as eight hex digits.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(byte));
    return text;
}

std::string typeText(char type) {
    if (type > ' ' && type < 0x7F)
        return std::string("'") + type + "'";
    return byteText(type);
}

void verifyLibraryFrame(const Frame& frame, const Expected& expected,
                        std::vector<std::string>& problems) {
    const std::string name = "the " + typeText(frame.type) + " frame: ";
    if (!frame.checkOk)
        problems.push_back(name + "check byte " + byteText(frame.bytes.back()) + ", expected " +
                           byteText(static_cast<char>(checkByte(frame.payload))));
    const std::size_t length = payloadLength(frame.type);
    const bool fullLength = frame.payload.size() == length;
    if (!fullLength)
        problems.push_back(name + "payload of " + std::to_string(frame.payload.size()) +
                           " bytes, expected " + std::to_string(length));

    auto expect = [&](Field field, const std::string& value) {
        const auto sent = frame.field(field);
        // A field the frame does not have is passed over, so the same checks serve every type.
        if (sent && *sent != value)
            problems.push_back(name + fieldName(field) + " \"" + *sent + "\", expected \"" + value +
                               "\"");
    };
    expect(Field::EcrNumber, expected.ecrNumber);
    // Past a wrong length the offsets of the later fields mean nothing.
    if (!fullLength)
        return;
    expect(Field::OperatorNumber, expected.operatorNumber);
    expect(Field::CurrencyCode, "978");
    const auto codes = operationCodesOf(frame.type);
    const auto code = frame.field(Field::OperationCode);
    // Each character of codes is one allowed operation code. When a type allows none, any code it
    // carries is reported.
    if (code && codes.find((*code)[0]) == std::string_view::npos)
        problems.push_back(name + "operation code " + typeText((*code)[0]) + ", expected one of " +
                           std::string(codes));
}

} // namespace ruvsim::detail
