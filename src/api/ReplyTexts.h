#ifndef RUVPOS_API_REPLYTEXTS_H
#define RUVPOS_API_REPLYTEXTS_H

#include "Packeting.h"
#include "RuvPosInterface.h"

#include <array>
#include <cstddef>
#include <string>

namespace ruvpos {

using ReplyGetter = std::string (Packeting::*)() const;
template <std::size_t Count> using ReplyEntries = std::array<ReplyGetter, Count>;
template <std::size_t Count> using ReplyTexts = std::array<std::string, Count>;

// The head of every reply: terminal id, bookkeeping period, authorisation
// code and retrieval reference number; the closing reply carries only these.
inline constexpr ReplyEntries<4> closingReplyEntries = {
    &Packeting::getTerminalId, &Packeting::getBookkeepingPeriod, &Packeting::getAuthorizationCode,
    &Packeting::getRetrievalReferenceNumber};

// The authorisation replies: the head, their amount entries in layout order
// and the card-holder field last.
template <std::size_t Count>
constexpr ReplyEntries<4 + Count> headThen(const ReplyEntries<Count>& rest) {
    ReplyEntries<4 + Count> entries{};
    for (std::size_t i = 0; i < 4; ++i) {
        entries[i] = closingReplyEntries[i];
    }
    for (std::size_t i = 0; i < Count; ++i) {
        entries[4 + i] = rest[i];
    }
    return entries;
}

// '5', 'H'
inline constexpr auto amountReplyEntries =
    headThen<2>({&Packeting::getAMount, &Packeting::getCardholderId});
// '7'
inline constexpr auto cashbackReplyEntries =
    headThen<3>({&Packeting::getAMount, &Packeting::getCashback, &Packeting::getCardholderId});
// '9'
inline constexpr auto premiumReplyEntries = headThen<3>(
    {&Packeting::getAMount, &Packeting::getLoyaltyPremium, &Packeting::getCardholderId});
// 'B'
inline constexpr auto cashbackPremiumReplyEntries =
    headThen<4>({&Packeting::getAMount, &Packeting::getCashback, &Packeting::getLoyaltyPremium,
                 &Packeting::getCardholderId});
// 'D', 'F'
inline constexpr auto loyaltyReplyEntries =
    headThen<2>({&Packeting::getLoyaltyPremium, &Packeting::getCardholderId});

// Copies the entries out of a reply, in the order given.
template <std::size_t Count>
ReplyTexts<Count> readReply(const Packeting& reply, const ReplyEntries<Count>& entries) {
    ReplyTexts<Count> texts;
    for (std::size_t i = 0; i < Count; ++i) {
        texts[i] = (reply.*entries[i])();
    }
    return texts;
}

// Calls onResult with context and the texts. A reply of a number of texts
// that no call below passes does not compile.
template <std::size_t Count>
void deliverReply(ResultCallback onResult, void* context, const ReplyTexts<Count>& t) {
    static_assert(Count == 4 || Count == 6 || Count == 7 || Count == 8,
                  "onResult is called with 4, 6, 7 or 8 texts");
    if (onResult == nullptr) {
        return;
    }
    if constexpr (Count == 4) {
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str());
    } else if constexpr (Count == 6) {
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str());
    } else if constexpr (Count == 7) {
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str(), t[6].c_str());
    } else {
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str(), t[6].c_str(), t[7].c_str());
    }
}

} // namespace ruvpos

#endif
