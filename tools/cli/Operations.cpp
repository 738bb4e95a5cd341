/*
 * Keeps a table that pairs each subcommand with the numbers it takes, the reply fields it yields
 * and a thunk into the library, and runs library calls so that their callbacks end up in a
 * returned Outcome. A caller looks an entry up by command or function name and passes it to
 * runOperation with the numbers. record() then points the shared callback state at a fresh
 * Outcome, makes the call and detaches the state again. The thunks act on the state that
 * initlibrary set, so runInit comes before them.
 */
#include "Operations.h"

#include <cstdarg>
#include <limits>

namespace ruvcli {
namespace {

// A negative amount would go out as "0000000000-5", which a terminal may
// take at face value.
constexpr int32_t anyAmount = std::numeric_limits<int32_t>::max();
const NumberOption amount{"--amount", "AMount", 12, "", 0, anyAmount};
const NumberOption cashback{"--cashback", "Cashback", 12, "", 0, anyAmount};
const NumberOption premium{"--loyalty-premium", "LoyaltyPremium", 12, "", 0, anyAmount};
// 999999 is the largest number that fits the six-character entry. The amounts above need no such
// cap: the int32_t maximum, 2147483647, has ten digits and fits in twelve.
const NumberOption scheme{"--loyalty-scheme", "LoyaltyScheme", 6, "sent, not returned", 0, 999999};

const ReplyField terminalId{"TerminalId", 8};
const ReplyField period{"BookkeepingPeriod", 6};
const ReplyField authorization{"AuthorizationCode", 6};
const ReplyField reference{"RetrievalReferenceNumber", 15};
const ReplyField amountField{"AMount", 12};
const ReplyField cashbackField{"Cashback", 12};
const ReplyField premiumField{"LoyaltyPremium", 12};
const ReplyField cardholder{"CardholderId", 0};

using Numbers = std::vector<int32_t>;

// The callbacks carry no state of their own: the error callback gets no
// context at all, and the library calls back on this thread before it
// returns, so one call's outcome at a time is enough.
Outcome* current = nullptr;
// How many texts recordResult may read. A variadic call does not tell its callee how many
// arguments came, so record() sets this before each call.
std::size_t expectedTexts = 0;

// Works only while record() is running, since current is null at other times. A second error in
// the same call replaces the first.
void RUVPOS_CALL recordError(const char* text) {
    current->error = text != nullptr ? text : "";
}

// Reads exactly expectedTexts arguments, each taken as a const char*; a count above what was
// passed would be undefined behaviour.
void RUVPOS_CALL recordResult(void* context, ...) {
    auto* outcome = static_cast<Outcome*>(context);
    std::va_list texts;
    va_start(texts, context);
    for (std::size_t i = 0; i < expectedTexts; ++i) {
        const char* text = va_arg(texts, const char*);
        // A null text still takes its place as an empty string, so that texts[i] keeps matching
        // reply[i] of the operation.
        outcome->texts.emplace_back(text != nullptr ? text : "");
    }
    va_end(texts);
}

// Both callback paths lead to the same Outcome: the result callback gets it as its context, the
// error callback through current. Calls must not nest or overlap, as they would share these
// globals.
template <typename Call> Outcome record(std::size_t texts, Call call) {
    Outcome outcome;
    current = &outcome;
    expectedTexts = texts;
    // Only a return of exactly 1 counts as success; any other value leaves ok false.
    outcome.ok = call(&outcome) == 1;
    current = nullptr;
    return outcome;
}

std::vector<Operation> makeOperations() {
    const std::vector<ReplyField> head{terminalId, period, authorization, reference};
    // Puts the four common fields in front of the operation's own, so a payment reply has 4 + 2 =
    // 6 fields. The order matters, because texts are matched to fields by position.
    const auto reply = [&head](std::vector<ReplyField> rest) {
        std::vector<ReplyField> fields = head;
        fields.insert(fields.end(), rest.begin(), rest.end());
        return fields;
    };
    const auto paymentReply = reply({amountField, cardholder});
    const auto cashbackReply = reply({amountField, cashbackField, cardholder});
    const auto loyaltyReply = reply({premiumField, cardholder});
    return {
        {"one",
         "functionOne",
         '1',
         "payment with an amount",
         {amount},
         paymentReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionOne(c, n[0], r, e);
         }},
        {"two",
         "functionTwo",
         '2',
         "payment with an amount",
         {amount},
         paymentReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionTwo(c, n[0], r, e);
         }},
        {"three",
         "functionThree",
         '3',
         "payment with an amount and a cashback",
         {amount, cashback},
         cashbackReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionThree(c, n[0], n[1], r, e);
         }},
        {"four",
         "functionFour",
         '4',
         "payment with an amount",
         {amount},
         paymentReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionFour(c, n[0], r, e);
         }},
        {"five",
         "functionFive",
         '5',
         "payment with an amount",
         {amount},
         paymentReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionFive(c, n[0], r, e);
         }},
        {"six",
         "functionSix",
         '6',
         "payment with an amount and a cashback",
         {amount, cashback},
         cashbackReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionSix(c, n[0], n[1], r, e);
         }},
        {"seven",
         "functionSeven",
         '7',
         "payment with an amount and a loyalty premium",
         {amount, premium, scheme},
         reply({amountField, premiumField, cardholder}),
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             // The indexes follow the numbers list above: n[0] the amount, n[1] the premium, n[2]
             // the scheme. Reordering that list without this call would send values in the wrong
             // entries.
             return functionSeven(c, n[0], n[1], n[2], r, e);
         }},
        {"eight",
         "functionEight",
         '8',
         "payment with an amount, a cashback and a loyalty premium",
         {amount, cashback, premium, scheme},
         reply({amountField, cashbackField, premiumField, cardholder}),
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionEight(c, n[0], n[1], n[2], n[3], r, e);
         }},
        {"nine",
         "functionNine",
         '9',
         "loyalty operation without an amount",
         {premium, scheme},
         loyaltyReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionNine(c, n[0], n[1], r, e);
         }},
        {"a",
         "functionA",
         'A',
         "loyalty operation without an amount",
         {premium, scheme},
         loyaltyReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionA(c, n[0], n[1], r, e);
         }},
        {"b",
         "functionB",
         'B',
         "payment with an amount and a loyalty scheme",
         {amount, scheme},
         paymentReply,
         [](void* c, const Numbers& n, ResultCallback r, ErrorCallback e) {
             return functionB(c, n[0], n[1], r, e);
         }},
        {"close-period",
         "functionC",
         'C',
         "closes the terminal's bookkeeping period",
         {},
         head,
         [](void* c, const Numbers&, ResultCallback r, ErrorCallback e) {
             // Takes no numbers, so the vector is ignored; the reply is the four common fields
             // alone.
             return functionC(c, r, e);
         }},
    };
}

} // namespace

// Built on the first call and unchanged afterwards, so pointers into it stay valid until the
// program's static objects are destroyed.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = makeOperations();
    return table;
}

const Operation* findOperation(const std::string& command) {
    for (const auto& operation : operations())
        if (command == operation.command)
            return &operation;
    return nullptr;
}

// The result points into `table`, so a table passed in must outlive it.
const Operation* findFunction(const std::string& function, const std::vector<Operation>& table) {
    for (const auto& operation : table)
        if (function == operation.function)
            return &operation;
    return nullptr;
}

// `numbers` needs one value for each entry of operation.numbers, in that order: the thunks index
// it unchecked, and the minimum and maximum are not applied here.
Outcome runOperation(const Operation& operation, const std::vector<int32_t>& numbers) {
    // The reply's length is the count of texts to read, for example 4 + 4 = 8 for "eight".
    return record(operation.reply.size(), [&](Outcome* outcome) {
        return operation.call(outcome, numbers, &recordResult, &recordError);
    });
}

Outcome runInit(const std::string& port, int32_t ecr, int32_t operatorNumber) {
    // No result callback is passed on, so zero texts are expected and the Outcome carries only ok
    // and any error.
    return record(0, [&](Outcome*) {
        return initlibrary(0, port.c_str(), ecr, operatorNumber, &recordError);
    });
}

Outcome runTestConnection() {
    return record(0, [](Outcome*) { return testConnection(&recordError); });
}

} // namespace ruvcli
