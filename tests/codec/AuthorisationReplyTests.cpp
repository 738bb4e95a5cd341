/*
 * Describes the authorisation replies as layouts and runs two parameterised suites over them. Each
 * layout joins a message type and class with the entries that follow the common reply head.
 * ReplyParse, from the shared header, takes the layouts as they are; CardholderField adds its own
 * cases for the variable-length field behind the fixed part.
 */
#include "AuthorisationMessages.h"
#include "ReplyParsing.h"

#include <string>
#include <vector>

namespace codectest {
namespace {

using ruvpos::Field;

// The common head takes the first 39 characters. Each amount is 12 wide, so a second one starts at
// 51 and a third at 63.
const Slot amountAt39 = {Field::AMount, "AMount", 39, 12};
const Slot premiumAt39 = {Field::LoyaltyPremium, "LoyaltyPremium", 39, 12};
const Slot cashbackAt51 = {Field::Cashback, "Cashback", 51, 12};
const Slot premiumAt51 = {Field::LoyaltyPremium, "LoyaltyPremium", 51, 12};
const Slot premiumAt63 = {Field::LoyaltyPremium, "LoyaltyPremium", 63, 12};

// D and F share one layout, as do 5 and H; within such a pair only the type character and the
// class differ.
const std::vector<ReplyLayout> authorisationReplies = {
    {"Authorisation5", '5', makeMessage<ruvpos::Authorisation5>, replyHead({amountAt39}), true},
    {"Authorisation7", '7', makeMessage<ruvpos::Authorisation7>,
     replyHead({amountAt39, cashbackAt51}), true},
    {"Authorisation9", '9', makeMessage<ruvpos::Authorisation9>,
     replyHead({amountAt39, premiumAt51}), true},
    {"AuthorisationB", 'B', makeMessage<ruvpos::AuthorisationB>,
     replyHead({amountAt39, cashbackAt51, premiumAt63}), true},
    {"AuthorisationD", 'D', makeMessage<ruvpos::AuthorisationD>, replyHead({premiumAt39}), true},
    {"AuthorisationF", 'F', makeMessage<ruvpos::AuthorisationF>, replyHead({premiumAt39}), true},
    {"AuthorisationH", 'H', makeMessage<ruvpos::AuthorisationH>, replyHead({amountAt39}), true},
};

INSTANTIATE_TEST_SUITE_P(Authorisation, ReplyParse, ::testing::ValuesIn(authorisationReplies),
                         layoutName);

// The card-holder field: a count read decimally from its first two
// characters, then that many characters, all stored together.
class CardholderField : public ::testing::TestWithParam<ReplyLayout> {};

TEST_P(CardholderField, TakesTwoPlusTheCountAnnounced) {
    const ReplyLayout& layout = GetParam();
    const std::string refusal =
        std::string("class ") + layout.className + " *: CardholderId have wrong length!";
    struct Case {
        const char* what;
        std::string field; // what follows the fixed part
        bool accepted;
        std::string stored; // when accepted
    };
    // The count is read leniently: letters give 0, and a leading blank or plus sign is skipped. "
    // 3abc" thus counts 3 and stores 2 + 3 = 5 characters, while "02abcd" stores four and drops
    // "cd".
    const std::vector<Case> cases = {
        {"empty card-holder data", "00", true, "00"},
        {"16 characters", "16" + std::string(16, '5'), true, "16" + std::string(16, '5')},
        {"count longer than the data", "16" + std::string(10, '5'), false, ""},
        {"no count", "", false, ""},
        {"one count character", "0", false, ""},
        {"count shorter than the data", "02abcd", true, "02ab"},
        {"two letters read as 0", "AB", true, "AB"},
        {"two letters, then more", "ABxyz", true, "AB"},
        {"blank before the count", " 3abc", true, " 3abc"},
        {"signed count", "+2ab", true, "+2ab"},
        {"negative count", "-1abc", false, ""},
        {"negative count, nothing after", "-1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnyMessage message = layout.make();
        // Fills every entry with an older reply first. It is an ASSERT because the comparison
        // after a refusal means nothing without those old values.
        ASSERT_EQ(parsePayload(*message, replyPayload(layout, 0)), "");
        EXPECT_EQ(parsePayload(*message, fixedPart(layout, 1) + c.field),
                  c.accepted ? "" : refusal);
        // Every fixed entry holds the new reply; the card-holder entry holds
        // the new field, or still the old one after a refusal.
        Snapshot expected = replySnapshot(layout, 1);
        // A refused card-holder field does not undo the fixed entries, so the message then mixes
        // two replies.
        expected[Field::CardholderId] = c.accepted ? c.stored : cardholderOf(0);
        EXPECT_EQ(snapshotOf(*message), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Authorisation, CardholderField, ::testing::ValuesIn(authorisationReplies),
                         layoutName);

} // namespace
} // namespace codectest
