/*
 * Parameterised tests that feed framed replies to a message and compare its whole state with the
 * state computed from the layout table. Each test takes a layout, builds payloads for variant 0 or
 * 1, parses them through parsePayload and compares snapshots. Where a test parses more than once,
 * variant 0 goes in first, so that members a failed parse left alone can be told from those it
 * replaced.
 */
#include "ReplyParsing.h"

#include <string>
#include <vector>

namespace codectest {
namespace {

constexpr const char* positionError = "invalid string position";

// One message takes both variants in turn without a reset, so the second pass also shows that
// variant 1 overwrites what variant 0 stored. Entries the layout lacks are covered too, since
// replySnapshot leaves them empty.
TEST_P(ReplyParse, FillsEveryEntryOfTheLayoutAndNoOther) {
    const ReplyLayout& layout = GetParam();
    const AnyMessage message = layout.make();
    for (const int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        const std::string payload = replyPayload(layout, variant);
        ASSERT_EQ(parsePayload(*message, payload), "");
        EXPECT_EQ(snapshotOf(*message), replySnapshot(layout, variant));
        // The reply's own build writes the layout back.
        EXPECT_EQ(hexOf(message->build()), hexOf(frameOf(payload)));
    }
}

TEST_P(ReplyParse, IgnoresCharactersAfterTheLayout) {
    const ReplyLayout& layout = GetParam();
    const AnyMessage message = layout.make();
    ASSERT_EQ(parsePayload(*message, replyPayload(layout, 1) + "TRAILING00"), "");
    EXPECT_EQ(snapshotOf(*message), replySnapshot(layout, 1));
}

TEST_P(ReplyParse, HeadFailuresAreUnprefixed) {
    const ReplyLayout& layout = GetParam();
    const std::string type(1, layout.type);
    struct Case {
        std::string payload;
        const char* error;
        const char* ecrAfter; // the previous reply's ECR number was "01"
        char operationAfter;  // the previous reply's operation code was '1'
    };
    const std::vector<Case> cases = {
        {"", positionError, "01", '1'},
        {type, "EcrNumber have wrong length!", "01", '1'},
        {type + "4", "EcrNumber have wrong length!", "01", '1'},
        {type + "00", "ECR not's in range!", "01", '1'},
        {type + "99" + std::string(60, '0'), "ECR not's in range!", "01", '1'},
        {type + "-1" + std::string(60, '0'), "ECR not's in range!", "01", '1'},
        // A head without its operation code: the code reads as the zero
        // character and the first entry lies past the end.
        {type + "42", positionError, "42", '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("payload \"" + c.payload + "\"");
        // Each case starts from a new message holding variant 0, so nothing left by an earlier
        // case can hide a wrong store.
        const AnyMessage message = layout.make();
        ASSERT_EQ(parsePayload(*message, replyPayload(layout, 0)), "");
        EXPECT_EQ(parsePayload(*message, c.payload), c.error);
        Snapshot expected = replySnapshot(layout, 0);
        // The type is stored before the ECR number is checked, so it changes even when that number
        // is refused. An empty payload leaves the zero character in it.
        expected.messageType = c.payload.empty() ? '\0' : layout.type;
        expected.ecrNumber = c.ecrAfter;
        expected.operationCode = c.operationAfter;
        EXPECT_EQ(snapshotOf(*message), expected) << "no entry may be stored";
    }
}

TEST_P(ReplyParse, PayloadEndingInsideAnEntryIsRefusedByItsSetter) {
    const ReplyLayout& layout = GetParam();
    const std::string full = fixedPart(layout, 1);
    for (std::size_t slot = 0; slot < layout.fixed.size(); ++slot) {
        const Slot& cut = layout.fixed[slot];
        const std::string refusal =
            std::string("class ") + layout.className + " *: " + cut.name + " have wrong length!";
        // Ending exactly at the entry's start is a setter refusal too, not a
        // position error.
        for (std::size_t length = cut.offset; length < cut.offset + cut.width; ++length) {
            SCOPED_TRACE(std::to_string(length) + " characters");
            const AnyMessage message = layout.make();
            ASSERT_EQ(parsePayload(*message, replyPayload(layout, 0)), "");
            // With TerminalId at offset 4 and 8 wide, lengths 4 to 11 leave it 0 to 7 characters,
            // each a wrong width; length 12 would complete it.
            EXPECT_EQ(parsePayload(*message, full.substr(0, length)), refusal);
            // Entries before the cut hold the new reply, the rest the old one.
            Snapshot expected = replySnapshot(layout, 0);
            const Snapshot newer = replySnapshot(layout, 1);
            // The head lies in front of the fixed entries, so it is already the new one whichever
            // slot is cut.
            expected.ecrNumber = newer.ecrNumber;
            expected.operationCode = newer.operationCode;
            for (std::size_t before = 0; before < slot; ++before) {
                const ruvpos::Field field = layout.fixed[before].field;
                expected.fields[ruvpos::indexOf(field)] = newer.fields[ruvpos::indexOf(field)];
            }
            EXPECT_EQ(snapshotOf(*message), expected);
        }
    }
}

TEST_P(ReplyParse, GoodParseAfterAFailedOneReplacesEveryMember) {
    const ReplyLayout& layout = GetParam();
    const AnyMessage message = layout.make();
    ASSERT_EQ(parsePayload(*message, replyPayload(layout, 0)), "");
    const std::string fixed = fixedPart(layout, 1);
    // Dropping one character makes only the last entry fail, so the message is now a mix: variant
    // 1 up to there, variant 0 in the last entry. The next parse has to clear that mix.
    ASSERT_NE(parsePayload(*message, fixed.substr(0, fixed.size() - 1)), "");
    ASSERT_EQ(parsePayload(*message, replyPayload(layout, 1)), "");
    EXPECT_EQ(snapshotOf(*message), replySnapshot(layout, 1));
}

} // namespace
} // namespace codectest
