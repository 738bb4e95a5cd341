// What each of the library's texts means for the money, as the API reports
// it: taken from the texts' catalogue, never a table of its own.
#include "Outcomes.h"
#include "TextCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace ruvposd {
namespace {

TEST(Outcomes, EveryGroupOfTheCatalogueHasItsOwnCode) {
    std::set<std::string> codes;
    std::set<std::string> groups;
    for (const auto& entry : ruvcli::catalogue()) {
        groups.insert(entry.group);
        // library_error must not come up for a group of the catalogue: it would mean that
        // groupCode has no code for that group.
        EXPECT_NE(std::string(groupCode(entry.group)), "library_error") << entry.group;
        codes.insert(groupCode(entry.group));
    }
    // Both are sets, so two groups that shared a code would leave fewer codes than groups.
    EXPECT_EQ(codes.size(), groups.size());
}

TEST(Outcomes, EachCatalogueTextKeepsItsOutcomeAndResponseCode) {
    for (const auto& entry : ruvcli::catalogue()) {
        for (const auto& text : entry.texts) {
            SCOPED_TRACE(text);
            const auto error = libraryFailure("functionOne", text, 1);
            // The library's own verdict is the expectation, so a text added to the catalogue is
            // checked without a change here.
            const auto verdict = ruvcli::judge("functionOne", text, 1);
            EXPECT_EQ(error["message"], text);
            EXPECT_EQ(error["error"], groupCode(entry.group));
            // The library writes not-approved with a hyphen and the API with an underscore; other
            // outcomes pass unchanged.
            EXPECT_EQ(error["outcome"], std::string(verdict.outcome) == "not-approved"
                                            ? "not_approved"
                                            : verdict.outcome);
            // A field that is absent reads as "", which must match a verdict without a response
            // code.
            EXPECT_EQ(error.value("response_code", ""), verdict.responseCode);
            EXPECT_EQ(error["advice"], entry.meaning);
        }
    }
}

TEST(Outcomes, AnEndBecomesTheJournalsState) {
    const auto& payment = ruvcli::operations().front();
    // The values have no names here, only places: the third comes out as AuthorizationCode and the
    // sixth as CardholderId.
    DialogueEnd result{
        DialogueEnd::Kind::Result,
        {"TID00001", "000001", "AUTH01", "RRN000000000001", "000000001500", "16************1234"},
        "",
        "",
        ""};
    const Ending approved = endingOf(payment, result, true, 1);
    EXPECT_EQ(approved.state, State::Approved);
    EXPECT_EQ(approved.reply["AuthorizationCode"], "AUTH01");
    EXPECT_EQ(approved.reply["CardholderId"], "16************1234");

    DialogueEnd lost{DialogueEnd::Kind::Lost, {}, "", "abandoned", ""};
    // The same lost dialogue with only the flag changed: false gives NotApproved, true gives
    // Unknown, because the money may then have moved.
    EXPECT_EQ(endingOf(payment, lost, false, 1).state, State::NotApproved);
    const Ending unknown = endingOf(payment, lost, true, 1);
    EXPECT_EQ(unknown.state, State::Unknown);
    EXPECT_EQ(unknown.error["error"], "abandoned");
    EXPECT_EQ(unknown.error["outcome"], "unknown");

    // A text of the system under the library may come at any step.
    DialogueEnd failure{DialogueEnd::Kind::Failure, {}, "read: End of file", "", ""};
    // With the flag true, this failure must not be taken for a refusal.
    EXPECT_EQ(endingOf(payment, failure, true, 1).state, State::Unknown);
}

} // namespace
} // namespace ruvposd
