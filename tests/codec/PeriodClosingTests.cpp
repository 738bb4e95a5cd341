/*
 * Covers the two period-closing messages: the reply goes through the shared ReplyParse suite as a
 * layout, and the request is built by a small helper and compared byte by byte and by offset.
 */
#include "PeriodClosingMessages.h"
#include "ReplyParsing.h"

#include <string>
#include <vector>

namespace codectest {
namespace {

// The reply has no entries behind the common head, hence the empty list.
const ReplyLayout closePeriodResponse = {
    "ClosePeriodResponseJ", 'J', makeMessage<ruvpos::ClosePeriodResponseJ>, replyHead({}), false};

INSTANTIATE_TEST_SUITE_P(PeriodClosing, ReplyParse, ::testing::Values(closePeriodResponse),
                         layoutName);

ruvpos::ClosePeriodI closePeriod(const std::string& ecr, const std::string& oper) {
    ruvpos::ClosePeriodI message;
    message.setMessageType('I');
    message.setEcrNumber(ecr);
    message.setOperationCode('C');
    message.setOperatorNumber(oper);
    return message;
}

TEST(ClosePeriodIBuild, WritesHeadAndOperatorNumber) {
    const ruvpos::ClosePeriodI message = closePeriod("01", "0001");
    const std::string frame = message.build();
    // The head gives 49 ^ 30 ^ 31 ^ 43 = 0B, the operator number 01 and ETX 03, which makes the
    // check byte 09.
    EXPECT_EQ(hexOf(frame), "02 49 30 31 43 30 30 30 31 03 09");
    EXPECT_EQ(hexOf(message.build()), hexOf(frame)) << "a second build differs";
    // Eight payload characters and three framing bytes make 11.
    expectFrame(closePeriod("98", "4321").build(), 11,
                {{0, "I"}, {1, "98"}, {3, "C"}, {4, "4321"}});
}

TEST(ClosePeriodISetOperatorNumber, AcceptsExactlyFourCharacters) {
    expectSettersRefuseWrongWidths(
        {setterCase("setOperatorNumber", &ruvpos::ClosePeriodI::setOperatorNumber,
                    &ruvpos::Packeting::getOperatorNumber, 4,
                    "class ClosePeriodI *: OperatorNumber have wrong length!")});
}

} // namespace
} // namespace codectest
