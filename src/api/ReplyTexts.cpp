/*
 * Copies the entries of a terminal reply into texts and passes them to the host's callback. Each
 * list holds the getters for one reply layout; readReply runs them on the reply in list order, and
 * deliverReply spreads the resulting texts over the callback's arguments. A getter's place in its
 * list therefore decides which argument its value arrives in.
 */
#include "ReplyTexts.h"

namespace ruvpos {
namespace {

using P = Packeting;

// Puts the four shared getters first, so positions 0 to 3 mean the same in each list. With two
// getters in rest the list has six entries, and t[4] is the first of those two.
std::vector<ReplyGetter> headThen(std::initializer_list<ReplyGetter> rest) {
    std::vector<ReplyGetter> entries = {&P::getTerminalId, &P::getBookkeepingPeriod,
                                        &P::getAuthorizationCode, &P::getRetrievalReferenceNumber};
    entries.insert(entries.end(), rest);
    return entries;
}

} // namespace

const std::vector<ReplyGetter> closingReplyEntries = headThen({});
const std::vector<ReplyGetter> amountReplyEntries = headThen({&P::getAMount, &P::getCardholderId});
const std::vector<ReplyGetter> cashbackReplyEntries =
    headThen({&P::getAMount, &P::getCashback, &P::getCardholderId});
const std::vector<ReplyGetter> premiumReplyEntries =
    headThen({&P::getAMount, &P::getLoyaltyPremium, &P::getCardholderId});
const std::vector<ReplyGetter> cashbackPremiumReplyEntries =
    headThen({&P::getAMount, &P::getCashback, &P::getLoyaltyPremium, &P::getCardholderId});
const std::vector<ReplyGetter> loyaltyReplyEntries =
    headThen({&P::getLoyaltyPremium, &P::getCardholderId});

ReplyTexts readReply(const Packeting& reply, const std::vector<ReplyGetter>& entries) {
    ReplyTexts texts;
    texts.reserve(entries.size());
    for (const ReplyGetter getter : entries) {
        texts.push_back((reply.*getter)());
    }
    return texts;
}

// The host receives pointers into t, so they hold only while t exists unchanged; a host that needs
// a text later has to copy it.
void deliverReply(ResultCallback onResult, void* context, const ReplyTexts& t) {
    if (onResult == nullptr) {
        return;
    }
    // The number of texts selects the call: 4 for the closing reply, 6 to 8 once amount entries
    // and the card-holder field are added. A new list of another length needs its own case, as no
    // callback is made without one.
    switch (t.size()) {
    case 4:
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str());
        break;
    case 6:
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str());
        break;
    case 7:
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str(), t[6].c_str());
        break;
    case 8:
        onResult(context, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                 t[5].c_str(), t[6].c_str(), t[7].c_str());
        break;
    }
}

} // namespace ruvpos
