/*
 * Turns a layout table into the payloads and the snapshots that the reply tests compare. Both
 * sides draw on the same value helpers, so payload and expected state agree for a given variant.
 * fixedPart also checks the table for gaps and overlaps while it builds.
 */
#include "ReplyParsing.h"

namespace codectest {
namespace {

// Each entry is filled with its own character, so a value read at a wrong
// offset or with a wrong width mixes two characters and cannot match.
std::string entryValue(std::size_t slotIndex, std::size_t width, int variant) {
    // Slot 2 gives 'c' in variant 0 and 'C' in variant 1; the two variants share no character
    // while the index stays below 26.
    return std::string(width, static_cast<char>((variant == 0 ? 'a' : 'A') + slotIndex));
}

const char* ecrOf(int variant) {
    return variant == 0 ? "01" : "42";
}

char operationOf(int variant) {
    return variant == 0 ? '1' : '9';
}

} // namespace

// These four entries end at 24 + 15 = 39, so the entries in `then` have to start at offset 39 to
// pass the checks in fixedPart.
std::vector<Slot> replyHead(std::vector<Slot> then) {
    std::vector<Slot> slots = {
        {ruvpos::Field::TerminalId, "TerminalId", 4, 8},
        {ruvpos::Field::BookkeepingPeriod, "BookkeepingPeriod", 12, 6},
        {ruvpos::Field::AuthorizationCode, "AuthorizationCode", 18, 6},
        {ruvpos::Field::RetrievalReferenceNumber, "RetrievalReferenceNumber", 24, 15},
    };
    slots.insert(slots.end(), then.begin(), then.end());
    return slots;
}

std::string fixedPart(const ReplyLayout& layout, int variant) {
    // The end of the last entry sets the payload length, so the table must not be empty and must
    // list its furthest entry last.
    const Slot& last = layout.fixed.back();
    std::string payload(last.offset + last.width, '#');
    payload.replace(0, 4, std::string(1, layout.type) + ecrOf(variant) + operationOf(variant));
    for (std::size_t i = 0; i < layout.fixed.size(); ++i) {
        const Slot& slot = layout.fixed[i];
        payload.replace(slot.offset, slot.width, entryValue(i, slot.width, variant));
    }
    std::size_t widths = 4;
    for (const Slot& slot : layout.fixed) {
        widths += slot.width;
    }
    // A gap and an overlap of equal size would balance in this sum, which is why the filler
    // character is searched for as well.
    EXPECT_EQ(widths, payload.size()) << "the layout table has overlapping entries";
    EXPECT_EQ(payload.find('#'), std::string::npos) << "the layout table leaves a gap";
    return payload;
}

// A two-digit count followed by that many characters: "04" and 4, or "16" and 16. The snapshot
// keeps the count as part of the entry.
std::string cardholderOf(int variant) {
    return variant == 0 ? "04wxyz" : "16" + std::string(16, '4');
}

std::string replyPayload(const ReplyLayout& layout, int variant) {
    return fixedPart(layout, variant) + (layout.hasCardholder ? cardholderOf(variant) : "");
}

Snapshot replySnapshot(const ReplyLayout& layout, int variant) {
    Snapshot snapshot;
    snapshot.messageType = layout.type;
    snapshot.ecrNumber = ecrOf(variant);
    snapshot.operationCode = operationOf(variant);
    for (std::size_t i = 0; i < layout.fixed.size(); ++i) {
        snapshot[layout.fixed[i].field] = entryValue(i, layout.fixed[i].width, variant);
    }
    if (layout.hasCardholder) {
        snapshot[ruvpos::Field::CardholderId] = cardholderOf(variant);
    }
    return snapshot;
}

std::string parsePayload(ruvpos::Packeting& message, const std::string& payload) {
    return errorOf([&] { message.parse(frameOf(payload)); });
}

std::string layoutName(const ::testing::TestParamInfo<ReplyLayout>& info) {
    return info.param.className;
}

void PrintTo(const ReplyLayout& layout, std::ostream* out) {
    *out << layout.className;
}

} // namespace codectest
