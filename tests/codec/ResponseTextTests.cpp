#include "OpeningMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using codectest::bytes;
using codectest::hexOf;

// The texts the host must see, kept here in UTF-8 and converted at run time,
// so that a wrong byte in the library's windows-1251 table is caught by an
// independent conversion rather than by a second copy of the same bytes.
std::string toWindows1251(const std::string& utf8) {
    const iconv_t converter = iconv_open("WINDOWS-1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert UTF-8 to WINDOWS-1251");
    }
    std::string in = utf8;
    std::string out(utf8.size(), '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        throw std::runtime_error("iconv failed: " + std::to_string(error));
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Undefined error.
const std::string undefinedError =
    u8"\u041D\u0435\u043E\u043F\u0440\u0435\u0434\u0435\u043B\u0435\u043D\u0430 "
    u8"\u0433\u0440\u0435\u0448\u043A\u0430.";

std::string responseTextOf(const std::string& code) {
    ruvpos::AbortMessage2 message;
    message.setAbortMessage(code);
    return message.getResponseText();
}

struct ResponseCase {
    const char* code;
    std::string utf8;
};

const std::vector<ResponseCase> responseCases = {
    // The transaction was stopped by the user!
    {"17", u8"\u0422\u0440\u0430\u043D\u0437\u0430\u043A\u0446\u0438\u044F\u0442\u0430 "
           u8"\u0435 \u0441\u043F\u0440\u044F\u043D\u0430 \u043E\u0442 "
           u8"\u043F\u043E\u0442\u0440\u0435\u0431\u0438\u0442\u0435\u043B\u044F!"},
    // The time for the client's reaction ran out
    {"18", u8"\u0412\u0440\u0435\u043C\u0435\u0442\u043E \u0437\u0430 "
           u8"\u0440\u0435\u0430\u043A\u0446\u0438\u044F \u043D\u0430 "
           u8"\u043A\u043B\u0438\u0435\u043D\u0442\u0430 \u0438\u0437\u0442\u0435\u0447\u0435"},
    // The transaction was refused by the payment operator's systems
    {"08", u8"\u0422\u0440\u0430\u043D\u0437\u0430\u043A\u0446\u0438\u044F\u0442\u0430 "
           u8"\u0435 \u043E\u0442\u0445\u0432\u044A\u0440\u043B\u0435\u043D\u0430 "
           u8"\u043E\u0442 \u0441\u0438\u0441\u0442\u0435\u043C\u0438\u0442\u0435 "
           u8"\u043D\u0430 \u0417\u0410\u0412\u0415\u041B\u0422\u041E"},
    // Irreversible problem
    {"10", u8"\u041D\u0435\u043E\u0431\u0440\u0430\u0442\u0438\u043C "
           u8"\u043F\u0440\u043E\u0431\u043B\u0435\u043C"},
    // Technical problem
    {"07", u8"\u0422\u0435\u0445\u043D\u0438\u0447\u0435\u0441\u043A\u0438 "
           u8"\u043F\u0440\u043E\u0431\u043B\u0435\u043C"},
    // Different price
    {"0D", u8"\u0420\u0430\u0437\u043B\u0438\u0447\u043D\u0430 \u0446\u0435\u043D\u0430"},
    // Technical problem with the payment operator's server
    {"0F", u8"\u0422\u0435\u0445\u043D\u0438\u0447\u0435\u0441\u043A\u0438 "
           u8"\u043F\u0440\u043E\u0431\u043B\u0435\u043C \u0441 "
           u8"\u0441\u044A\u0440\u0432\u044A\u0440\u0430 \u043D\u0430 "
           u8"\u0417\u0410\u0412\u0415\u041B\u0422\u041E"},
    // Problem in the protocol between the library and the POS terminal
    {"80", u8"\u041F\u0440\u043E\u0431\u043B\u0435\u043C \u0432 "
           u8"\u043F\u0440\u043E\u0442\u043E\u043A\u043E\u043B\u0430 RuvPosInterface.dll -> "
           u8"\u041F\u041E\u0421 \u0422\u0435\u0440\u043C\u0438\u043D\u0430\u043B"},
    // No credit card found
    {"30", u8"\u041D\u0435 \u0435 \u043D\u0430\u043C\u0435\u0440\u0435\u043D\u0430 "
           u8"\u043A\u0440\u0435\u0434\u0438\u0442\u043D\u0430 \u043A\u0430\u0440\u0442\u0430"},
    // No POS terminal found
    {"98", u8"\u041D\u0435 \u0435 \u043D\u0430\u043C\u0435\u0440\u0435\u043D "
           u8"\u041F\u041E\u0421 \u0442\u0435\u0440\u043C\u0438\u043D\u0430\u043B"},
    // The time for feedback from the payment operator ran out!
    {"99", u8"\u0412\u0440\u0435\u043C\u0435\u0442\u043E \u0437\u0430 "
           u8"\u043E\u0431\u0440\u0430\u0442\u043D\u0430 \u0432\u0440\u044A\u0437\u043A\u0430 "
           u8"\u043E\u0442 \u0417\u0410\u0412\u0415\u041B\u0422\u041E "
           u8"\u0438\u0437\u0442\u0435\u0447\u0435!"},
};

TEST(ResponseText, EachCodeHasItsWindows1251Text) {
    for (const ResponseCase& c : responseCases) {
        EXPECT_EQ(hexOf(responseTextOf(c.code)), hexOf(toWindows1251(c.utf8))) << "code " << c.code;
    }
}

TEST(ResponseText, UnknownCodesGiveTheUndefinedErrorText) {
    const std::string expected = toWindows1251(undefinedError);
    for (const char* code : {"0d", "0f", "00", "01", "AB", "7 ", " 7"}) {
        EXPECT_EQ(hexOf(responseTextOf(code)), hexOf(expected)) << '"' << code << '"';
    }
    const ruvpos::AbortMessage2 neverSet;
    EXPECT_EQ(hexOf(neverSet.getResponseText()), hexOf(expected)) << "empty entry";
}

TEST(ResponseText, AbortFrameYieldsTheUserStopText) {
    ruvpos::AbortMessage2 message;
    message.parse(bytes("02 32 30 31 31 37 03 36"));
    ASSERT_STREQ(responseCases.front().code, "17");
    EXPECT_EQ(hexOf(message.getResponseText()), hexOf(toWindows1251(responseCases.front().utf8)));
}

} // namespace
