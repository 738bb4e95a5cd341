/*
 * Checks that the code in an abort message yields the right Windows-1251 text, whether the code
 * was set directly or parsed from a frame. Texts are compared in hex, so a mismatch shows bytes.
 */
#include "BulgarianTexts.h"
#include "OpeningMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using codectest::bytes;
using codectest::hexOf;

std::string responseTextOf(const std::string& code) {
    ruvpos::AbortMessage2 message;
    message.setAbortMessage(code);
    return message.getResponseText();
}

TEST(ResponseText, EachCodeHasItsWindows1251Text) {
    // Without this count a shortened table would pass with fewer codes tried.
    ASSERT_EQ(responseTexts().size(), 11u);
    for (const auto& [code, utf8] : responseTexts()) {
        EXPECT_EQ(hexOf(responseTextOf(code)), hexOf(cp1251(utf8))) << "code " << code;
    }
}

TEST(ResponseText, UnknownCodesGiveTheUndefinedErrorText) {
    const std::string expected = undefinedResponse();
    for (const char* code : {"0d", "0f", "00", "01", "AB", "7 ", " 7"}) {
        EXPECT_EQ(hexOf(responseTextOf(code)), hexOf(expected)) << '"' << code << '"';
    }
    const ruvpos::AbortMessage2 neverSet;
    EXPECT_EQ(hexOf(neverSet.getResponseText()), hexOf(expected)) << "empty entry";
}

TEST(ResponseText, AbortFrameYieldsTheUserStopText) {
    ruvpos::AbortMessage2 message;
    // The payload is "20117": type '2', ECR number "01", code "17". The check byte is 03 xor 32 30
    // 31 31 37, which gives 36.
    message.parse(bytes("02 32 30 31 31 37 03 36"));
    ASSERT_EQ(responseTexts().front().first, "17");
    EXPECT_EQ(hexOf(message.getResponseText()), hexOf(cp1251(responseTexts().front().second)));
}

} // namespace
