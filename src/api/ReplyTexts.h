#ifndef RUVPOS_API_REPLYTEXTS_H
#define RUVPOS_API_REPLYTEXTS_H

#include "Packeting.h"
#include "RuvPosInterface.h"

#include <string>
#include <vector>

namespace ruvpos {

using ReplyGetter = std::string (Packeting::*)() const;
using ReplyTexts = std::vector<std::string>;

// The head of every reply: terminal id, bookkeeping period, authorisation
// code and retrieval reference number; the closing reply carries only these.
extern const std::vector<ReplyGetter> closingReplyEntries;
// The authorisation replies, their amount entries in layout order and the
// card-holder field last.
extern const std::vector<ReplyGetter> amountReplyEntries;          // '5', 'H'
extern const std::vector<ReplyGetter> cashbackReplyEntries;        // '7'
extern const std::vector<ReplyGetter> premiumReplyEntries;         // '9'
extern const std::vector<ReplyGetter> cashbackPremiumReplyEntries; // 'B'
extern const std::vector<ReplyGetter> loyaltyReplyEntries;         // 'D', 'F'

// Copies the entries out of a reply, in the order given.
ReplyTexts readReply(const Packeting& reply, const std::vector<ReplyGetter>& entries);

// Calls onResult with context and the texts (4, 6, 7 or 8 of them).
void deliverReply(ResultCallback onResult, void* context, const ReplyTexts& texts);

} // namespace ruvpos

#endif
