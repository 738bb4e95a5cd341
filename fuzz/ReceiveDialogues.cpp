/*
 * Lists the dialogues for the receive-path fuzz target, pairing each driver call with the request
 * it is expected to write and the reply to feed it. Both sides are built from the same fixed
 * texts, so changing a text keeps them in step, while a change of layout has to be made in the
 * payloads here.
 */
#include "ReceiveDialogues.h"

#include "Drivers.h"

namespace {

const std::string amount = "000000001500";
const std::string cashback = "000000000500";
const std::string premium = "000000000025";
const std::string scheme = "000007";
const std::string currency = "978";
const std::string operatorNumber = "0001";

std::vector<ReceiveDialogue> build() {
    using ruvpos::Functions;
    // Gives "9780001". The '3' and '6' payloads cannot use it, because there the currency stands
    // between amount and cashback.
    const std::string amountTail = currency + operatorNumber;
    auto amount4 = [](char code) {
        // Captures code by value, since the returned function outlives this call.
        return [code](Functions& f) { ruvpos::runSendAmount4(f, code, amount); };
    };
    auto amount6 = [](char code) {
        return [code](Functions& f) { ruvpos::runSendAmount6(f, code, amount, cashback); };
    };
    // A payload opens with the message letter, "01" and the operation code, which must equal the
    // code given to the driver: amount4('2') goes with "4012", then 12 digits of amount and the
    // tail, 23 characters in all.
    return {
        {amount4('1'), "4011" + amount + amountTail, '5', 50},
        {amount4('2'), "4012" + amount + amountTail, '5', 50},
        {amount6('3'), "6013" + amount + currency + cashback + operatorNumber, '7', 62},
        {amount4('4'), "4014" + amount + amountTail, '5', 50},
        {amount4('5'), "4015" + amount + amountTail, '5', 50},
        {amount6('6'), "6016" + amount + currency + cashback + operatorNumber, '7', 62},
        {[](Functions& f) { ruvpos::runSendAmount8(f, amount, premium, scheme); },
         "8017" + amount + premium + scheme + amountTail, '9', 62},
        {[](Functions& f) { ruvpos::runSendAmountA(f, amount, cashback, premium, scheme); },
         "A018" + amount + cashback + premium + scheme + amountTail, 'B', 74},
        {[](Functions& f) { ruvpos::runSendAmountC(f, premium, scheme); },
         "C019" + premium + scheme + operatorNumber, 'D', 50},
        {[](Functions& f) { ruvpos::runSendAmountE(f, premium, scheme); },
         "E01A" + premium + scheme + amountTail, 'F', 50},
        {[](Functions& f) { ruvpos::runSendAmountG(f, amount, scheme); },
         "G01B" + amount + scheme + amountTail, 'H', 50},
        {[](Functions& f) { ruvpos::runClosePeriod(f); }, "I01C" + operatorNumber, 'J', 40},
    };
}

} // namespace

const std::vector<ReceiveDialogue>& receiveDialogues() {
    // Built once, on the first call; later calls return the same vector.
    static const std::vector<ReceiveDialogue> all = build();
    return all;
}
