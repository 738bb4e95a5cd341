/*
 * Checks frame encoding and decoding against bytes and fields written out in full. A frame is 02,
 * the payload, 03 and a check byte, the XOR of the payload and the 03 but not of the 02. Decoding
 * splits the payload without separators and reports a wrong check byte beside the fields instead
 * of dropping them. Most decoding inputs come from encodeFrame, so an encoding error can show up
 * in both tests.
 */
#include "client.hpp"
#include "ruvsim/frame.hpp"

#include <gtest/gtest.h>

namespace ruvsim::test {
namespace {

TEST(Frame, EncodesPayloadsWithTheirCheckByte) {
    // For 101 the XOR runs 31, 01, 30, and the closing 03 makes it 33; an empty payload leaves
    // just the 03.
    const struct {
        std::string payload;
        const char* frame;
    } cases[] = {
        {"", "02 03 03"},
        {"101", "02 31 30 31 03 33"},
        {"301", "02 33 30 31 03 31"},
        {"20117", "02 32 30 31 31 37 03 36"},
        {"I01C0001", "02 49 30 31 43 30 30 30 31 03 09"},
        {"4011000000001500978"
         "0001",
         "02 34 30 31 31 30 30 30 30 30 30 30 30 31 35 30 30 39 37 38 30 30 30 31 03 34"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(encodeFrame(c.payload)), c.frame) << c.payload;
    // checkByte() takes the bare payload and brings in the 03 itself: these 35 characters XOR to
    // 32, and with 03 that gives 31.
    EXPECT_EQ(checkByte("6013000000001500978000000000500"
                        "0001"),
              0x31);
}

// Keeps the decoded order, so a missing, extra or swapped field changes the string.
std::string described(const Frame& frame) {
    std::string text;
    for (const auto& value : frame.fields)
        text += std::string(fieldName(value.field)) + "=" + value.text + ";";
    return text;
}

TEST(Frame, DecodesTheFieldsOfItsLayout) {
    const std::string head = "12345678"
                             "000042"
                             "A1B2C3"
                             "123456789012345";
    const std::string replyHead = "EcrNumber=01;OperationCode=1;TerminalId=12345678;"
                                  "BookkeepingPeriod=000042;AuthorizationCode=A1B2C3;"
                                  "RetrievalReferenceNumber=123456789012345;";
    // A check byte of 34 where 33 is due clears checkOk, yet the ECR number is still read.
    const struct {
        std::string bytes;
        bool checkOk;
        std::string fields;
    } cases[] = {
        {encodeFrame("40110000000015009780001"), true,
         "EcrNumber=01;OperationCode=1;AMount=000000001500;CurrencyCode=978;"
         "OperatorNumber=0001;"},
        {encodeFrame("6013000000001500978000000000500"
                     "0001"),
         true,
         "EcrNumber=01;OperationCode=3;AMount=000000001500;CurrencyCode=978;"
         "Cashback=000000000500;OperatorNumber=0001;"},
        {encodeFrame("C019000000000200000007"
                     "0001"),
         true,
         "EcrNumber=01;OperationCode=9;LoyaltyPremium=000000000200;LoyaltyScheme=000007;"
         "OperatorNumber=0001;"},
        {encodeFrame("20117"), true, "EcrNumber=01;AbortMessage=17;"},
        {encodeFrame("5011" + head + "000000001500" + "041234"), true,
         replyHead + "AMount=000000001500;CardholderId=041234;"},
        // A count that lies takes what there is; a negative one nothing.
        {encodeFrame("5011" + head + "000000001500" + "061234"), true,
         replyHead + "AMount=000000001500;CardholderId=061234;"},
        {encodeFrame("5011" + head + "000000001500" + "-11234"), true,
         replyHead + "AMount=000000001500;CardholderId=-1;"},
        {bytes("02 31 30 31 03 34"), false, "EcrNumber=01;"},
        // Cut short: no ETX, so no check byte either.
        {bytes("02 33 30"), false, "EcrNumber=0;"},
    };
    for (const auto& c : cases) {
        // The side is the same for each case, even for the '4' that the library sends: the
        // expected layout follows the type character.
        const Frame frame = decodeFrame(c.bytes, Side::Terminal);
        EXPECT_EQ(frame.checkOk, c.checkOk) << hex(c.bytes);
        EXPECT_EQ(described(frame), c.fields) << hex(c.bytes);
    }
}

} // namespace
} // namespace ruvsim::test
