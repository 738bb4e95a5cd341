/*
 * Tests the short messages that carry a type, an ECR number and, for the abort, a two-character
 * code. Build tests compare whole frames; parse tests feed good and damaged frames to a message
 * that already holds known values and look at the error and at every entry afterwards. This fixes
 * how far a failing parse gets before it stops, since entries read up to then stay changed.
 */
#include "LibraryError.h"
#include "OpeningMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using codectest::bytes;
using codectest::errorOf;
using codectest::frameOf;
using codectest::hexOf;

constexpr const char* positionError = "invalid string position";
// Shared by the parse and the setter tests, as both must refuse a wrong length with the same text.
constexpr const char* wrongAbortLength = "class AbortMessage2 *: AbortMessage have wrong length!";

TEST(OpeningBuild, FramesTypeEcrNumberAndCode) {
    struct Case {
        const char* what;
        std::string frame;
        const char* hex;
    };
    const auto requestApproval = [](const std::string& ecr) {
        ruvpos::RequestApproval1 message;
        message.setMessageType('1');
        message.setEcrNumber(ecr);
        const std::string frame = message.build();
        EXPECT_EQ(hexOf(message.build()), hexOf(frame)) << "a second build differs";
        return frame;
    };
    ruvpos::AscAmount3 ascAmount;
    ascAmount.setMessageType('3');
    ascAmount.setEcrNumber("01");
    ruvpos::AbortMessage2 abort;
    abort.setMessageType('2');
    abort.setEcrNumber("01");
    abort.setAbortMessage("17");

    // ECR 01 and 98 are the ends of the accepted range, as 00 and 99 are refused further down.
    // Both request frames end in 33, because 30 ^ 31 and 39 ^ 38 both give 01.
    const std::vector<Case> cases = {
        {"request approval, ECR 01", requestApproval("01"), "02 31 30 31 03 33"},
        {"request approval, ECR 98", requestApproval("98"), "02 31 39 38 03 33"},
        {"amount request", ascAmount.build(), "02 33 30 31 03 31"},
        {"abort", abort.build(), "02 32 30 31 31 37 03 36"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(c.frame), c.hex) << c.what;
    }
}

TEST(RequestApproval1Build, RefusesAPayloadWithoutEcrNumber) {
    ruvpos::RequestApproval1 message;
    message.setMessageType('1');
    EXPECT_THROW(message.build(), ruvpos::LibraryError);
    // Builds a second time, so the refusal must also hold when the call is repeated.
    EXPECT_EQ(errorOf([&] { message.build(); }), "Packet is not valid");
}

TEST(AscAmount3Parse, ReadsTypeAndEcrNumber) {
    struct Case {
        const char* what;
        std::string frame;
        const char* error; // "" when the parse succeeds
        char type;
        const char* ecr; // after the parse; the object held "42" before
    };
    // The type is stored before the ECR number is examined. "399" therefore leaves type '3' with
    // the old "42", while an empty payload fails at the type and leaves it at '\0'.
    const std::vector<Case> cases = {
        {"well-formed", bytes("02 33 30 31 03 31"), "", '3', "01"},
        {"wrong check byte goes unnoticed", bytes("02 33 30 31 03 00"), "", '3', "01"},
        {"trailing characters ignored", frameOf("305XYZ"), "", '3', "05"},
        {"type not compared", frameOf("901"), "", '9', "01"},
        {"empty payload", frameOf(""), positionError, '\0', "42"},
        {"empty frame", "", positionError, '\0', "42"},
        {"type only", frameOf("3"), "EcrNumber have wrong length!", '3', "42"},
        {"one ECR character", frameOf("30"), "EcrNumber have wrong length!", '3', "42"},
        {"ECR 00", frameOf("300"), "ECR not's in range!", '3', "42"},
        {"ECR 99", frameOf("399"), "ECR not's in range!", '3', "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ruvpos::AscAmount3 message;
        // Without a known earlier value, an ECR number left alone could not be told from one that
        // was cleared.
        message.setEcrNumber("42");
        EXPECT_EQ(errorOf([&] { message.parse(c.frame); }), c.error);
        EXPECT_EQ(message.getMessageType(), c.type);
        EXPECT_EQ(message.getEcrNumber(), c.ecr);
    }
}

TEST(AscAmount3Parse, PositionErrorIsStdOutOfRange) {
    ruvpos::AscAmount3 message;
    // The table above compares only the text; this fixes the exception type for callers that catch
    // by class.
    EXPECT_THROW(message.parse(""), std::out_of_range);
}

TEST(RequestApproval1Parse, ReadsTypeAndEcrNumber) {
    ruvpos::RequestApproval1 message;
    message.parse(bytes("02 31 39 38 03 33"));
    EXPECT_EQ(message.getMessageType(), '1');
    EXPECT_EQ(message.getEcrNumber(), "98");
    // The message has just been parsed successfully, and an empty frame is still an error instead
    // of keeping the old content quietly.
    EXPECT_EQ(errorOf([&] { message.parse(""); }), positionError);
}

// Five is one character of type, two of ECR number and two of code.
TEST(AbortMessage2Parse, AcceptsExactlyFiveCharacters) {
    struct Case {
        const char* what;
        std::string frame;
        const char* error; // "" when the parse succeeds
        char type;
        const char* ecr;  // after the parse; the object held "42" before
        const char* code; // after the parse; the object held "99" before
    };
    // The ECR number is stored before the length is tested, so "201" reports the wrong length but
    // leaves ECR "01" and the old code. "20017" has the right length and fails on its ECR number.
    // In the ETX case unwrapping drops both ETX bytes, which leaves the four characters "2011".
    const std::vector<Case> cases = {
        {"well-formed", bytes("02 32 30 31 31 37 03 36"), "", '2', "01", "17"},
        {"type not compared", frameOf("70117"), "", '7', "01", "17"},
        {"small-letter code", frameOf("2050d"), "", '2', "05", "0d"},
        {"ETX among the code bytes", bytes("02 32 30 31 31 03 03 36"), wrongAbortLength, '2', "01",
         "99"},
        {"3 characters", frameOf("201"), wrongAbortLength, '2', "01", "99"},
        {"4 characters", frameOf("2011"), wrongAbortLength, '2', "01", "99"},
        {"6 characters", frameOf("201170"), wrongAbortLength, '2', "01", "99"},
        {"7 characters", frameOf("2011700"), wrongAbortLength, '2', "01", "99"},
        {"9 characters", frameOf("201170000"), wrongAbortLength, '2', "01", "99"},
        {"empty payload", frameOf(""), positionError, '\0', "42", "99"},
        {"type only", frameOf("2"), "EcrNumber have wrong length!", '2', "42", "99"},
        {"one ECR character", frameOf("20"), "EcrNumber have wrong length!", '2', "42", "99"},
        {"ECR 00", frameOf("20017"), "ECR not's in range!", '2', "42", "99"},
        {"ECR 99", frameOf("29917"), "ECR not's in range!", '2', "42", "99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ruvpos::AbortMessage2 message;
        message.setEcrNumber("42");
        // 99 is a valid abort code although it is refused as an ECR number, so it can mark the old
        // value here.
        message.setAbortMessage("99");
        EXPECT_EQ(errorOf([&] { message.parse(c.frame); }), c.error);
        EXPECT_EQ(message.getMessageType(), c.type);
        EXPECT_EQ(message.getEcrNumber(), c.ecr);
        EXPECT_EQ(message.getAbortMessage(), c.code);
    }
}

TEST(AbortMessage2SetAbortMessage, AcceptsExactlyTwoCharacters) {
    codectest::expectSettersRefuseWrongWidths(
        {codectest::setterCase("setAbortMessage", &ruvpos::AbortMessage2::setAbortMessage,
                               &ruvpos::Packeting::getAbortMessage, 2, wrongAbortLength)});
}

} // namespace
