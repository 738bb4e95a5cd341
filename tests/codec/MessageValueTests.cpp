/*
 * Makes sure that messages can be handled as plain values. Compile-time checks cover the base
 * class Packeting and the message classes, and two tests copy a parsed reply and a filled request
 * and compare snapshots of copy and source.
 */
#include "AmountMessages.h"
#include "AuthorisationMessages.h"
#include "OpeningMessages.h"
#include "PeriodClosingMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using codectest::frameOf;
using codectest::snapshotOf;

// Packeting has no virtual destructor: destroying a message through a
// Packeting pointer must not compile, while every message is a plain value.
static_assert(!std::is_destructible_v<ruvpos::Packeting>);
// Needed beside the check above, which a protected virtual destructor would pass as well.
static_assert(!std::has_virtual_destructor_v<ruvpos::Packeting>);
static_assert(std::is_abstract_v<ruvpos::Packeting>);

// The fold joins the conditions of all the classes, so one failing class makes the whole result
// false without naming it.
template <class... Messages> constexpr bool areValues() {
    return ((std::is_default_constructible_v<Messages> && std::is_destructible_v<Messages> &&
             std::is_copy_constructible_v<Messages> && std::is_copy_assignable_v<Messages> &&
             std::is_base_of_v<ruvpos::Packeting, Messages>)&&...);
}
// A new message class is covered only once it is added to this list.
static_assert(
    areValues<ruvpos::RequestApproval1, ruvpos::AbortMessage2, ruvpos::AscAmount3,
              ruvpos::SendAmount6, ruvpos::SendAmount8, ruvpos::SendAmountA, ruvpos::SendAmountC,
              ruvpos::SendAmountE, ruvpos::SendAmountG, ruvpos::Authorisation5,
              ruvpos::Authorisation7, ruvpos::Authorisation9, ruvpos::AuthorisationB,
              ruvpos::AuthorisationD, ruvpos::AuthorisationF, ruvpos::AuthorisationH,
              ruvpos::ClosePeriodI, ruvpos::ClosePeriodResponseJ>());

TEST(MessageCopy, CopiesEveryMemberOfAParsedReply) {
    ruvpos::AuthorisationB source;
    // The head is 4 + 8 + 6 + 6 + 15 = 39 characters, followed by three amounts and a card-holder
    // field announcing four characters. The entries differ from one another, so a member copied
    // into the wrong place shows.
    source.parse(frameOf("B42A"
                         "TERM0001"
                         "000123"
                         "AUTH01"
                         "RRN000000000042"
                         "000000001500"
                         "000000000500"
                         "000000000025"
                         "04wxyz"));

    const ruvpos::AuthorisationB constructed(source);
    EXPECT_EQ(snapshotOf(constructed), snapshotOf(source));

    ruvpos::AuthorisationB assigned;
    // Gives the target a value of its own, which the assignment must replace.
    assigned.setTerminalId("OLDTERM1");
    assigned = source;
    EXPECT_EQ(snapshotOf(assigned), snapshotOf(source));
}

TEST(MessageCopy, CopiesEveryMemberOfAFilledRequest) {
    ruvpos::SendAmountA source;
    source.setMessageType('A');
    source.setEcrNumber("07");
    source.setOperationCode('8');
    source.setAMount("000000001500");
    source.setCashback("000000000500");
    source.setLoyaltyPremium("000000000025");
    source.setLoyaltyScheme("000007");
    source.setCurrencyCode("978");
    source.setOperatorNumber("0001");

    const ruvpos::SendAmountA copy(source);
    EXPECT_EQ(snapshotOf(copy), snapshotOf(source));
    // Shows that the copy is complete enough to build the same frame, beyond what the getters
    // return.
    EXPECT_EQ(copy.build(), source.build());
}

} // namespace
