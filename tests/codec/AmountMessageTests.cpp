/*
 * Checks the frames that the SendAmount classes build. One helper for each message kind fills a
 * message from the shared sample values and passes it through stableBuild, which returns the frame
 * after testing that it can be rebuilt and parsed back. The build tests then compare these frames
 * with a table of payload offsets and, for two kinds, with complete byte strings. The setter tests
 * cover the opposite side: values of a wrong width are refused with an exact text, and a refusal
 * does not disturb what the message already holds.
 */
#include "AmountMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using codectest::expectFrame;
using codectest::hexOf;
using codectest::Placed;
using codectest::setterCase;
using ruvpos::Packeting;

// Twelve characters, the only width setAMount takes. The amount, cashback and premium samples have
// the same width but different digits, so two entries written in each other's place show up in the
// offset checks.
const std::string amount = "000000001500";
const std::string cashback = "000000000500";
const std::string premium = "000000000025";
// Six characters wide; like the other samples it is zero-padded here, since the setters refuse a
// shorter value instead of padding it.
const std::string scheme = "000007";
const std::string currency = "978";
const std::string ecr = "01";
const std::string oper = "0001";

// Builds twice, which must give the same frame, and checks that the frame
// parses back into a message that builds it again.
template <class Message> std::string stableBuild(const Message& message) {
    // The first frame is kept as the reference for both comparisons below and is also what the
    // caller receives.
    const std::string frame = message.build();
    // Guards against a build that changes the message, for instance by appending to a payload kept
    // from the call before.
    EXPECT_EQ(hexOf(message.build()), hexOf(frame)) << "a second build differs";
    // Starts from an empty message of the same class, so whatever the rebuilt frame contains must
    // have come out of the parse.
    Message parsed;
    parsed.parse(frame);
    // A round trip alone would miss two entries swapped in both build and parse; the offset table
    // in WritesEachEntryAtItsOffset catches that.
    EXPECT_EQ(hexOf(parsed.build()), hexOf(frame)) << "the frame does not parse back";
    return frame;
}

// Each message filled the way the exchanges fill it: ECR number, operation
// code, then the entries in the order of the class's setters.
std::string sendAmount4() {
    // Type '4' has no class of its own here: SendAmount6 serves both '4' and '6'. Cashback is not
    // set, and the operator number then stands at offset 19 instead of 31.
    ruvpos::SendAmount6 message;
    message.setMessageType('4');
    message.setEcrNumber(ecr);
    message.setOperationCode('1');
    message.setAMount(amount);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// Cashback is set before the currency but stands after it in the frame, at 19 against 16. The
// order of the setter calls therefore does not decide the layout.
std::string sendAmount6() {
    ruvpos::SendAmount6 message;
    message.setMessageType('6');
    message.setEcrNumber(ecr);
    message.setOperationCode('3');
    message.setAMount(amount);
    message.setCashback(cashback);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// The payload is 1 + 2 + 1 characters of head, then 12 + 12 + 6 + 3 + 4, which makes 41; with STX,
// ETX and the check byte the frame has 44.
std::string sendAmount8() {
    ruvpos::SendAmount8 message;
    message.setMessageType('8');
    message.setEcrNumber(ecr);
    message.setOperationCode('7');
    message.setAMount(amount);
    message.setLoyaltyPremium(premium);
    message.setLoyaltyScheme(scheme);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// The fullest of these messages, with all six entries after the head. Here cashback comes directly
// after the amount and the currency near the end, unlike in type '6'.
std::string sendAmountA() {
    ruvpos::SendAmountA message;
    message.setMessageType('A');
    message.setEcrNumber(ecr);
    message.setOperationCode('8');
    message.setAMount(amount);
    message.setCashback(cashback);
    message.setLoyaltyPremium(premium);
    message.setLoyaltyScheme(scheme);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// Carries neither an amount nor a currency, so the operator number follows the loyalty scheme
// directly at offset 22.
std::string sendAmountC() {
    ruvpos::SendAmountC message;
    message.setMessageType('C');
    message.setEcrNumber(ecr);
    message.setOperationCode('9');
    message.setLoyaltyPremium(premium);
    message.setLoyaltyScheme(scheme);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// Differs from type 'C' by the currency at offset 22, which moves the operator number on to 25.
std::string sendAmountE() {
    ruvpos::SendAmountE message;
    message.setMessageType('E');
    message.setEcrNumber(ecr);
    message.setOperationCode('A');
    message.setLoyaltyPremium(premium);
    message.setLoyaltyScheme(scheme);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

// Has the same length and offsets as type 'E', but the twelve characters at offset 4 are the
// amount and not the premium. Only the type, the operation code and that entry tell the two frames
// apart.
std::string sendAmountG() {
    ruvpos::SendAmountG message;
    message.setMessageType('G');
    message.setEcrNumber(ecr);
    message.setOperationCode('B');
    message.setAMount(amount);
    message.setLoyaltyScheme(scheme);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    return stableBuild(message);
}

TEST(AmountBuild, WritesEachEntryAtItsOffset) {
    struct Case {
        const char* what;
        // Holds the function and not a finished frame, so that the build runs inside the loop and
        // a failure in stableBuild is reported with the trace of its case.
        std::function<std::string()> build;
        // Counts the whole frame: the payload plus three bytes for STX, ETX and the check byte.
        // For '4' the last entry ends at 19 + 4 = 23, which gives 26.
        std::size_t frameLength;
        // Offsets count from the message type at 0, so STX is not included. In each case the
        // entries adjoin without a gap and cover the payload to its end.
        std::vector<Placed> payload;
    };
    const std::vector<Case> cases = {
        {"'4': no cashback, operator moves up",
         sendAmount4,
         26,
         {{0, "4"}, {1, ecr}, {3, "1"}, {4, amount}, {16, currency}, {19, oper}}},
        {"'6': currency before cashback",
         sendAmount6,
         38,
         {{0, "6"}, {1, ecr}, {3, "3"}, {4, amount}, {16, currency}, {19, cashback}, {31, oper}}},
        {"'8'",
         sendAmount8,
         44,
         {{0, "8"},
          {1, ecr},
          {3, "7"},
          {4, amount},
          {16, premium},
          {28, scheme},
          {34, currency},
          {37, oper}}},
        {"'A'",
         sendAmountA,
         56,
         {{0, "A"},
          {1, ecr},
          {3, "8"},
          {4, amount},
          {16, cashback},
          {28, premium},
          {40, scheme},
          {46, currency},
          {49, oper}}},
        {"'C': no currency",
         sendAmountC,
         29,
         {{0, "C"}, {1, ecr}, {3, "9"}, {4, premium}, {16, scheme}, {22, oper}}},
        {"'E'",
         sendAmountE,
         32,
         {{0, "E"}, {1, ecr}, {3, "A"}, {4, premium}, {16, scheme}, {22, currency}, {25, oper}}},
        {"'G'",
         sendAmountG,
         32,
         {{0, "G"}, {1, ecr}, {3, "B"}, {4, amount}, {16, scheme}, {22, currency}, {25, oper}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length is checked along with the entries, so that extra characters after the
        // operator number are noticed too.
        expectFrame(c.build(), c.frameLength, c.payload);
    }
}

// Fixes every byte, including the check byte, which is the XOR of the payload and ETX without STX.
// For '4' the head gives 04, the amount 04, the currency 36 and the operator number 01; together
// 37, and with ETX 34.
TEST(AmountBuild, ReproducesTheDocumentedFrames) {
    EXPECT_EQ(hexOf(sendAmount4()), "02 34 30 31 31 30 30 30 30 30 30 30 30 31 35 30 30 39 37 38 "
                                    "30 30 30 31 03 34");
    EXPECT_EQ(hexOf(sendAmount6()), "02 36 30 31 33 30 30 30 30 30 30 30 30 31 35 30 30 39 37 38 "
                                    "30 30 30 30 30 30 30 30 30 35 30 30 30 30 30 31 03 31");
}

TEST(AmountSetters, RefuseWrongWidthsNamingClassAndEntry) {
    using namespace ruvpos;
    // Each case ties a setter to the getter of the same entry, the one width it takes and the
    // complete refusal text. The texts are compared as they stand, spelling included, so rewording
    // a message in a class means changing it here. The SendAmount6 cases stand for type '4' as
    // well, as both types use that class.
    codectest::expectSettersRefuseWrongWidths({
        setterCase("SendAmount6::setAMount", &SendAmount6::setAMount, &Packeting::getAMount, 12,
                   "class SendAmount6 *: AMount have wrong length!"),
        setterCase("SendAmount6::setCashback", &SendAmount6::setCashback, &Packeting::getCashback,
                   12, "class SendAmount6 *: Cashback have wrong length!"),
        setterCase("SendAmount6::setCurrencyCode", &SendAmount6::setCurrencyCode,
                   &Packeting::getCurrencyCode, 3,
                   "class SendAmount6 *: CurrencyCode have wrong length!"),
        setterCase("SendAmount6::setOperatorNumber", &SendAmount6::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmount6 *: OperatorNumber have wrong length!"),

        setterCase("SendAmount8::setAMount", &SendAmount8::setAMount, &Packeting::getAMount, 12,
                   "class SendAmount8 *: AMount have wrong length!"),
        setterCase("SendAmount8::setLoyaltyPremium", &SendAmount8::setLoyaltyPremium,
                   &Packeting::getLoyaltyPremium, 12,
                   "class SendAmount8 *: LoyaltyPremium have wrong length!"),
        setterCase("SendAmount8::setLoyaltyScheme", &SendAmount8::setLoyaltyScheme,
                   &Packeting::getLoyaltyScheme, 6,
                   "class SendAmount8 *: LoyaltyScheme have wrong length!"),
        setterCase("SendAmount8::setCurrencyCode", &SendAmount8::setCurrencyCode,
                   &Packeting::getCurrencyCode, 3,
                   "class SendAmount8 *: CurrencyCode have wrong length!"),
        setterCase("SendAmount8::setOperatorNumber", &SendAmount8::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmount8 *: OperatorNumber have wrong length!"),

        setterCase("SendAmountA::setAMount", &SendAmountA::setAMount, &Packeting::getAMount, 12,
                   "class SendAmountA *: AMount have wrong length!"),
        setterCase("SendAmountA::setCashback", &SendAmountA::setCashback, &Packeting::getCashback,
                   12, "class SendAmountA *: Cashback have wrong length!"),
        setterCase("SendAmountA::setLoyaltyPremium", &SendAmountA::setLoyaltyPremium,
                   &Packeting::getLoyaltyPremium, 12,
                   "class SendAmountA *: LoyaltyPremium have wrong length!"),
        setterCase("SendAmountA::setLoyaltyScheme", &SendAmountA::setLoyaltyScheme,
                   &Packeting::getLoyaltyScheme, 6,
                   "class SendAmountA *: LoyaltyScheme have wrong length!"),
        setterCase("SendAmountA::setCurrencyCode", &SendAmountA::setCurrencyCode,
                   &Packeting::getCurrencyCode, 3,
                   "class SendAmountA *: CurrencyCode have wrong length!"),
        setterCase("SendAmountA::setOperatorNumber", &SendAmountA::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmountA *: OperatorNumber have wrong length!"),

        setterCase("SendAmountC::setLoyaltyPremium", &SendAmountC::setLoyaltyPremium,
                   &Packeting::getLoyaltyPremium, 12,
                   "class SendAmountC *: LoyaltyPremium have wrong length!"),
        setterCase("SendAmountC::setLoyaltyScheme", &SendAmountC::setLoyaltyScheme,
                   &Packeting::getLoyaltyScheme, 6,
                   "class SendAmountC *: LoyaltyScheme have wrong length!"),
        setterCase("SendAmountC::setOperatorNumber", &SendAmountC::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmountC *: OperatorNumber have wrong length!"),

        setterCase("SendAmountE::setLoyaltyPremium", &SendAmountE::setLoyaltyPremium,
                   &Packeting::getLoyaltyPremium, 12,
                   "class SendAmountE *: LoyaltyPremium have wrong length!"),
        setterCase("SendAmountE::setLoyaltyScheme", &SendAmountE::setLoyaltyScheme,
                   &Packeting::getLoyaltyScheme, 6,
                   "class SendAmountE *: LoyaltyScheme have wrong length!"),
        setterCase("SendAmountE::setCurrencyCode", &SendAmountE::setCurrencyCode,
                   &Packeting::getCurrencyCode, 3,
                   "class SendAmountE *: CurrencyCode have wrong length!"),
        setterCase("SendAmountE::setOperatorNumber", &SendAmountE::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmountE *: OperatorNumber have wrong length!"),

        setterCase("SendAmountG::setAMount", &SendAmountG::setAMount, &Packeting::getAMount, 12,
                   "class SendAmountG *: AMount have wrong length!"),
        setterCase("SendAmountG::setLoyaltyScheme", &SendAmountG::setLoyaltyScheme,
                   &Packeting::getLoyaltyScheme, 6,
                   "class SendAmountG *: LoyaltyScheme have wrong length!"),
        setterCase("SendAmountG::setCurrencyCode", &SendAmountG::setCurrencyCode,
                   &Packeting::getCurrencyCode, 3,
                   "class SendAmountG *: CurrencyCode have wrong length!"),
        setterCase("SendAmountG::setOperatorNumber", &SendAmountG::setOperatorNumber,
                   &Packeting::getOperatorNumber, 4,
                   "class SendAmountG *: OperatorNumber have wrong length!"),
    });
}

// Looks at the frame and not at single getters, so a refused value that reached the message by any
// way that affects the build would be seen.
TEST(AmountSetters, RefusedValueLeavesTheBuiltFrameUnchanged) {
    ruvpos::SendAmountG message;
    message.setMessageType('G');
    message.setEcrNumber(ecr);
    message.setOperationCode('B');
    message.setAMount(amount);
    message.setLoyaltyScheme(scheme);
    message.setCurrencyCode(currency);
    message.setOperatorNumber(oper);
    // Taken only after every entry is set, so that each refused call below has a valid value it
    // could damage.
    const std::string before = message.build();
    // Eleven characters, then thirteen: one below and one above the width of 12, so neither
    // padding nor cutting is accepted.
    EXPECT_ANY_THROW(message.setAMount("00000000150"));
    EXPECT_ANY_THROW(message.setAMount("0000000015000"));
    EXPECT_ANY_THROW(message.setCurrencyCode("97"));
    // The width is right here and the value is refused for its range: 98 is accepted elsewhere in
    // these tests, 99 is not.
    EXPECT_ANY_THROW(message.setEcrNumber("99"));
    EXPECT_EQ(hexOf(message.build()), hexOf(before));
}

} // namespace
