/*
 * Holds a table that pairs each exported operation with the request it must send and the texts it
 * must hand back. Tests look an entry up by name and pass it to run(), which calls the one shared
 * library instance and lets a Recorder fill in the Call. The two functions at the end turn message
 * types into the class names that error texts are compared with.
 */
#include "Operations.h"

#include <stdexcept>

namespace {

// Numbers go on the line as twelve digits padded with zeros, so the 1500 passed in the calls
// becomes 000000001500.
const std::string amount = "000000001500";
const std::string cashback = "000000000500";
const std::string premium = "000000000025";
const std::string scheme = "000007";
// Two fields joined for the common case. functionThree and functionSix put the cashback between
// them and functionNine sends only the second, so those entries spell them out.
const std::string tail = "978"
                         "0001";
const std::vector<std::string> head = {"12345678", "000001", "A1B2C3", "000000000000001"};
const std::string cardholder = "16************1234";

// Builds the texts in the order onResult receives them: the four of the head, the amounts, then
// the masked card number. One amount gives 4 + 1 + 1 = 6 and functionEight's three give 8, which
// must agree with the entry's textCount.
std::vector<std::string> texts(std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back(cardholder);
    return all;
}

ResultCallback onResult() {
    return Recorder::onResult();
}
ErrorCallback onError() {
    return Recorder::onError();
}

std::vector<Operation> build() {
    using L = HostLibrary;
    using R = Recorder;
    // A payload starts with the request type, the ECR number 01 and the last character of the
    // operation's number or letter: 4011 for functionOne, G01B for functionB. functionC carries no
    // amount and no card, so it expects the head alone.
    return {
        {"functionOne", '4', '5', 6,
         [](L& l, R& r) { return l.one(r.context(), 1500, onResult(), onError()); },
         "4011" + amount + tail, texts({amount})},
        {"functionTwo", '4', '5', 6,
         [](L& l, R& r) { return l.two(r.context(), 1500, onResult(), onError()); },
         "4012" + amount + tail, texts({amount})},
        {"functionThree", '6', '7', 7,
         [](L& l, R& r) { return l.three(r.context(), 1500, 500, onResult(), onError()); },
         "6013" + amount + "978" + cashback + "0001", texts({amount, cashback})},
        {"functionFour", '4', '5', 6,
         [](L& l, R& r) { return l.four(r.context(), 1500, onResult(), onError()); },
         "4014" + amount + tail, texts({amount})},
        {"functionFive", '4', '5', 6,
         [](L& l, R& r) { return l.five(r.context(), 1500, onResult(), onError()); },
         "4015" + amount + tail, texts({amount})},
        {"functionSix", '6', '7', 7,
         [](L& l, R& r) { return l.six(r.context(), 1500, 500, onResult(), onError()); },
         "6016" + amount + "978" + cashback + "0001", texts({amount, cashback})},
        {"functionSeven", '8', '9', 7,
         [](L& l, R& r) { return l.seven(r.context(), 1500, 25, 7, onResult(), onError()); },
         "8017" + amount + premium + scheme + tail, texts({amount, premium})},
        {"functionEight", 'A', 'B', 8,
         [](L& l, R& r) { return l.eight(r.context(), 1500, 500, 25, 7, onResult(), onError()); },
         "A018" + amount + cashback + premium + scheme + tail, texts({amount, cashback, premium})},
        {"functionNine", 'C', 'D', 6,
         [](L& l, R& r) { return l.nine(r.context(), 25, 7, onResult(), onError()); },
         "C019" + premium + scheme + "0001", texts({premium})},
        {"functionA", 'E', 'F', 6,
         [](L& l, R& r) { return l.a(r.context(), 25, 7, onResult(), onError()); },
         "E01A" + premium + scheme + tail, texts({premium})},
        {"functionB", 'G', 'H', 6,
         [](L& l, R& r) { return l.b(r.context(), 1500, 7, onResult(), onError()); },
         "G01B" + amount + scheme + tail, texts({amount})},
        {"functionC", 'I', 'J', 4,
         [](L& l, R& r) { return l.c(r.context(), onResult(), onError()); }, "I01C0001", head},
    };
}

} // namespace

// Built on the first call, from the strings above. Calling this from another file's static
// initialiser could run before those strings are constructed.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = build();
    return all;
}

// The reference stays valid for the rest of the program, since the table is never changed. An
// unknown name throws, so a misspelt one cannot pass as an empty operation.
const Operation& operation(const std::string& name) {
    for (const Operation& op : operations()) {
        if (name == op.name) {
            return op;
        }
    }
    throw std::invalid_argument("no operation " + name);
}

Call run(const Operation& op) {
    Call call;
    // The result callback is variadic and cannot tell how many texts it was given, so the recorder
    // needs the count beforehand.
    Recorder recorder(call, op.textCount);
    call.result = op.call(HostLibrary::instance(), recorder);
    call.contextExpected = recorder.context();
    return call;
}

std::string replyClass(char replyType) {
    if (replyType == 'J') {
        return "class ClosePeriodResponseJ *";
    }
    return std::string("class Authorisation") + replyType + " *";
}

// Types without a case of their own name their class directly: 'A' gives "class SendAmountA *".
std::string requestClass(char requestType) {
    switch (requestType) {
    case '4':
    case '6':
        return "class SendAmount6 *";
    case 'I':
        return "class ClosePeriodI *";
    default:
        return std::string("class SendAmount") + requestType + " *";
    }
}
