/*
 * Tests the two ends of the framing: buildFrame puts a payload between STX and ETX and adds a
 * check byte, and unwrapFrame takes the payload out again without testing that byte. The two are
 * not exact inverses, since control bytes inside a payload are written but lost on unwrapping.
 */
#include "Frame.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using codectest::bytes;
using codectest::hexOf;

TEST(BuildFrame, WrapsPayloadWithStxEtxAndXorCheck) {
    struct Case {
        std::string payload;
        const char* frame;
    };
    // The check byte is the XOR of the payload and ETX; for "101" that is 31 ^ 30 ^ 31 = 30, and
    // 30 ^ 03 = 33.
    const std::vector<Case> cases = {
        {"", "02 03 03"},
        {"101", "02 31 30 31 03 33"},
        {"301", "02 33 30 31 03 31"},
        {"20117", "02 32 30 31 31 37 03 36"},
        // Bytes above 0x7F (windows-1251 letters) must not be sign-extended into the check.
        {"\xD2\xF0", "02 D2 F0 03 21"},
        // No escaping: control bytes inside the payload are copied as they are.
        {"\x02\x03", "02 02 03 03 02"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(ruvpos::buildFrame(c.payload)), c.frame) << "payload " << hexOf(c.payload);
    }
}

TEST(UnwrapFrame, DropsStxEtxAndLastByteWithoutVerifying) {
    struct Case {
        const char* what;
        std::string frame;
        std::string payload;
    };
    // The last byte goes whatever it is, and STX and ETX are dropped wherever they stand: 31 03 30
    // 31 in the middle still gives "101".
    const std::vector<Case> cases = {
        {"well-formed frame", bytes("02 31 30 31 03 33"), "101"},
        {"wrong check byte", bytes("02 31 30 31 03 00"), "101"},
        {"another wrong check byte", bytes("02 31 30 31 03 FF"), "101"},
        {"no STX", bytes("31 30 31 03 7F"), "101"},
        {"no check byte: ETX taken for it", bytes("02 31 30 31 03"), "101"},
        {"ETX inside the payload", bytes("02 31 03 30 31 03 33"), "101"},
        {"STX inside the payload", bytes("02 32 30 02 31 31 37 03 36"), "20117"},
        {"empty frame", "", ""},
        {"single byte", bytes("31"), ""},
        {"single STX", bytes("02"), ""},
        {"two bytes", bytes("31 32"), "1"},
        {"empty payload", bytes("02 03 03"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(ruvpos::unwrapFrame(c.frame)), hexOf(c.payload)) << c.what;
    }
}

} // namespace
