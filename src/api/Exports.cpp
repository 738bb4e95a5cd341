// The exported interface: plain C functions that the cash register calls.
// Each runs its work under one catch, reports a failure through onError and
// returns 0, or calls onResult and returns 1. The callbacks run after the
// work, with the port closed and the call's claim on the library given back.
#include "RuvPosInterface.h"

#include "Drivers.h"
#include "Formatting.h"
#include "LibraryError.h"
#include "LibraryState.h"
#include "ReplyTexts.h"
#include "Reporting.h"

#include <type_traits>

using namespace ruvpos;

namespace {

// Widths of the amount message entries that the host's numbers feed.
constexpr std::size_t amountWidth = 12;
constexpr std::size_t loyaltySchemeWidth = 6;

// Serves amounts, cashbacks and loyalty premiums. An int32_t takes at most 11 characters with its
// sign, so the result is exactly 12 long: 1250 becomes "000000001250".
std::string amountText(std::int32_t value) {
    return formatNumber(value, amountWidth);
}
// Six places can be too few for an int32_t: 42 becomes "000042", but 1234567 keeps its 7
// characters.
std::string schemeText(std::int32_t value) {
    return formatNumber(value, loyaltySchemeWidth);
}

// Runs a dialogue on the current object, then hands the entries of the reply
// that it filled to onResult.
template <typename Dialogue, typename ReadReply>
std::int32_t operation(void* context, ResultCallback onResult, ErrorCallback onError,
                       Dialogue dialogue, ReadReply readReplyOf) {
    // Declared outside both lambdas because it carries the reply from the work to the delivery,
    // past the end of the claim. Its type follows from readReplyOf, whose result must be
    // default-constructible and assignable.
    std::invoke_result_t<ReadReply, Functions&> texts;
    return guarded(
        onError,
        [&] {
            // The claim ends with this body, before either callback runs.
            const CallClaim claim;
            // Uses the claimed object throughout, since initlibrary on another thread may replace
            // the current one during the dialogue.
            dialogue(claim.functions());
            // Must happen while the claim lives: its destructor deletes an object that was
            // replaced meanwhile, and afterwards another thread may claim the same object for its
            // own dialogue.
            texts = readReplyOf(claim.functions());
        },
        [&] { deliverReply(onResult, context, texts); });
}

// runSendAmount4 and getAuthorisation5 belong together: the getter has to name the reply that this
// dialogue fills.
std::int32_t payAmount(char code, void* context, std::int32_t amount, ResultCallback onResult,
                       ErrorCallback onError) {
    // The amount is formatted inside the lambda, so a busy library is refused first and an
    // exception from formatting meets guarded. The captured references stay valid because
    // operation runs the lambdas before it returns.
    return operation(
        context, onResult, onError,
        [&](Functions& f) { runSendAmount4(f, code, amountText(amount)); },
        [](Functions& f) { return readReply(f.getAuthorisation5(), amountReplyEntries); });
}

// Amount and cashback share one type and one 12-character form, so swapping them would still
// compile; keep the amount first.
std::int32_t payWithCashback(char code, void* context, std::int32_t amount, std::int32_t cashback,
                             ResultCallback onResult, ErrorCallback onError) {
    return operation(
        context, onResult, onError,
        [&](Functions& f) { runSendAmount6(f, code, amountText(amount), amountText(cashback)); },
        [](Functions& f) { return readReply(f.getAuthorisation7(), cashbackReplyEntries); });
}

} // namespace

extern "C" {

RUVPOS_API std::int32_t RUVPOS_CALL initlibrary(std::int32_t, const char* portName,
                                                std::int32_t ecrNumber, std::int32_t operatorNumber,
                                                ErrorCallback onError) {
    // Takes no claim, so it works during a dialogue on another thread instead of being refused as
    // busy. With no delivery step, success shows in the result alone.
    return guarded(onError, [&] {
        if (portName == nullptr) {
            throw LibraryError("Port name is missing!");
        }
        // The new object replaces (and destroys) the current one only once
        // it exists; a failure leaves the current one as it was.
        auto created = std::make_unique<Functions>(portName, formatNumber(ecrNumber, 2),
                                                   formatNumber(operatorNumber, 4));
        // Ownership passes to the library's state. The old object is deleted at once, or by the
        // claim's destructor if a dialogue still uses it.
        replaceFunctions(std::move(created));
    });
}

RUVPOS_API std::int32_t RUVPOS_CALL deinitlibrary(void) {
    // Puts null in place of the current object, so later operations fail as not initialized until
    // initlibrary runs again. Repeating the call finds null and deletes nothing.
    destroyFunctions();
    return 1;
}

RUVPOS_API std::int32_t RUVPOS_CALL testConnection(ErrorCallback onError) {
    return guarded(onError, [] {
        // Held across both port calls, so no dialogue from another thread can start between open
        // and close.
        const CallClaim claim;
        claim.functions().openPort();
        claim.functions().closePort();
    });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionOne(void* context, std::int32_t amount,
                                                ResultCallback onResult, ErrorCallback onError) {
    return payAmount('1', context, amount, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionTwo(void* context, std::int32_t amount,
                                                ResultCallback onResult, ErrorCallback onError) {
    return payAmount('2', context, amount, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionFour(void* context, std::int32_t amount,
                                                 ResultCallback onResult, ErrorCallback onError) {
    return payAmount('4', context, amount, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionFive(void* context, std::int32_t amount,
                                                 ResultCallback onResult, ErrorCallback onError) {
    return payAmount('5', context, amount, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionThree(void* context, std::int32_t amount,
                                                  std::int32_t cashback, ResultCallback onResult,
                                                  ErrorCallback onError) {
    return payWithCashback('3', context, amount, cashback, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionSix(void* context, std::int32_t amount,
                                                std::int32_t cashback, ResultCallback onResult,
                                                ErrorCallback onError) {
    return payWithCashback('6', context, amount, cashback, onResult, onError);
}

RUVPOS_API std::int32_t RUVPOS_CALL functionSeven(void* context, std::int32_t amount,
                                                  std::int32_t loyaltyPremium,
                                                  std::int32_t loyaltyScheme,
                                                  ResultCallback onResult, ErrorCallback onError) {
    return operation(
        context, onResult, onError,
        [&](Functions& f) {
            // The premium is padded like an amount, the scheme to its own width: 500, 20 and 7
            // become "000000000500", "000000000020" and "000007".
            runSendAmount8(f, amountText(amount), amountText(loyaltyPremium),
                           schemeText(loyaltyScheme));
        },
        [](Functions& f) { return readReply(f.getAuthorisation9(), premiumReplyEntries); });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionEight(void* context, std::int32_t amount,
                                                  std::int32_t cashback,
                                                  std::int32_t loyaltyPremium,
                                                  std::int32_t loyaltyScheme,
                                                  ResultCallback onResult, ErrorCallback onError) {
    // The entry list decides which texts onResult receives and in what order. The host reads them
    // as variable arguments, so a changed list would break it without a compiler error.
    return operation(
        context, onResult, onError,
        [&](Functions& f) {
            runSendAmountA(f, amountText(amount), amountText(cashback), amountText(loyaltyPremium),
                           schemeText(loyaltyScheme));
        },
        [](Functions& f) { return readReply(f.getAuthorisationB(), cashbackPremiumReplyEntries); });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionNine(void* context, std::int32_t loyaltyPremium,
                                                 std::int32_t loyaltyScheme,
                                                 ResultCallback onResult, ErrorCallback onError) {
    return operation(
        context, onResult, onError,
        [&](Functions& f) {
            runSendAmountC(f, amountText(loyaltyPremium), schemeText(loyaltyScheme));
        },
        [](Functions& f) { return readReply(f.getAuthorisationD(), loyaltyReplyEntries); });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionA(void* context, std::int32_t loyaltyPremium,
                                              std::int32_t loyaltyScheme, ResultCallback onResult,
                                              ErrorCallback onError) {
    // Shares the reply list of functionNine but not its dialogue: runSendAmountE goes with
    // getAuthorisationF.
    return operation(
        context, onResult, onError,
        [&](Functions& f) {
            runSendAmountE(f, amountText(loyaltyPremium), schemeText(loyaltyScheme));
        },
        [](Functions& f) { return readReply(f.getAuthorisationF(), loyaltyReplyEntries); });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionB(void* context, std::int32_t amount,
                                              std::int32_t loyaltyScheme, ResultCallback onResult,
                                              ErrorCallback onError) {
    // Reuses the reply list of payAmount, so the scheme is sent but does not come back to the
    // host.
    return operation(
        context, onResult, onError,
        [&](Functions& f) { runSendAmountG(f, amountText(amount), schemeText(loyaltyScheme)); },
        [](Functions& f) { return readReply(f.getAuthorisationH(), amountReplyEntries); });
}

RUVPOS_API std::int32_t RUVPOS_CALL functionC(void* context, ResultCallback onResult,
                                              ErrorCallback onError) {
    // There is nothing to format, so the lambdas capture nothing. The claim is the same as for
    // payments: closing the period while another thread's payment runs is refused as busy.
    return operation(
        context, onResult, onError, [](Functions& f) { runClosePeriod(f); },
        [](Functions& f) { return readReply(f.getClosePeriodResponseJ(), closingReplyEntries); });
}

} // extern "C"
