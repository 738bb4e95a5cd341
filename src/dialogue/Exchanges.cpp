/*
 * Carries out the single steps of a dialogue, each sending or receiving one message. With the port
 * open, runDialogue calls them in order: approval, amount request, one amount or closing message,
 * then the reply whose type follows it, such as '5' after '4'. Outgoing messages are locals, while
 * the final replies are parsed into members that outlive the step. A value refused while a message
 * is being filled throws before sendAndConfirm is reached, so nothing of that message is sent.
 */
#include "Functions.h"

#include "AmountMessages.h"
#include "OpeningMessages.h"

namespace ruvpos {
namespace {

// Shared by the messages that carry a currency; its 3 characters are the width the entry rules
// demand of CurrencyCode.
constexpr const char currencyCode[] = "978";

// The fixed part of each reply after STX and the type, in bytes: for the
// counted replies up to the card-holder count, for the fixed ones through
// the check byte.
constexpr ReadPlan amountRequestPlan{ReadPlan::Shape::Fixed, 4};
// The counted plans grow in steps of 12, the width of one amount, cashback or premium entry: 50,
// 62, 74. A plan has to change together with the layout of its reply, or the card-holder count
// would be looked for in the wrong place.
constexpr ReadPlan shortReplyPlan{ReadPlan::Shape::Counted, 50};
constexpr ReadPlan longReplyPlan{ReadPlan::Shape::Counted, 62};
constexpr ReadPlan replyBPlan{ReadPlan::Shape::Counted, 74};
// 2 for the ECR number, 1 for the operation code, 8 + 6 + 6 + 15 for the entries and 2 to close
// the frame make 40. Without a card-holder entry the length is known before reading.
constexpr ReadPlan closingReplyPlan{ReadPlan::Shape::Fixed, 40};

// Starts an outgoing message: its type, the library's ECR number and the
// operation code.
template <typename Message> Message startMessage(char type, const std::string& ecr, char code) {
    Message message;
    // The type comes from the caller because the class does not settle it: SendAmount6 serves both
    // '4' and '6'.
    message.setMessageType(type);
    message.setEcrNumber(ecr);
    message.setOperationCode(code);
    return message;
}

} // namespace

void Functions::requestApproval() {
    // Filled without startMessage because this payload has no operation code: ECR number "01"
    // gives "101", and build refuses any length other than 3.
    RequestApproval1 request;
    request.setMessageType('1');
    request.setEcrNumber(ecrText);
    // The one bounded wait: a terminal that is switched off or cut off
    // would otherwise freeze the cash register here.
    sendAndConfirm(request.build(), "NAK RequestApproval", true);
}

void Functions::receiveAscAmount() {
    // Serves only as the target of the receive and is dropped afterwards; what matters to the
    // dialogue is that the request has arrived before an amount is sent.
    AscAmount3 amountRequest;
    receiveFrame('3', amountRequestPlan, amountRequest, true);
}

void Functions::sendAmount4(char operationCode, const std::string& amount) {
    // Type '4' is a SendAmount6 without a cashback.
    auto message = startMessage<SendAmount6>('4', ecrText, operationCode);
    message.setAMount(amount);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount 4");
}

// As in sendAmount4, the caller chooses the operation code; the messages from type '8' on each
// have a fixed one.
void Functions::sendAmount6(char operationCode, const std::string& amount,
                            const std::string& cashback) {
    auto message = startMessage<SendAmount6>('6', ecrText, operationCode);
    message.setAMount(amount);
    message.setCashback(cashback);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount 6");
}

void Functions::sendAmount8(const std::string& amount, const std::string& loyaltyPremium,
                            const std::string& loyaltyScheme) {
    auto message = startMessage<SendAmount8>('8', ecrText, '7');
    message.setAMount(amount);
    message.setLoyaltyPremium(loyaltyPremium);
    message.setLoyaltyScheme(loyaltyScheme);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount 8");
}

void Functions::sendAmountA(const std::string& amount, const std::string& cashback,
                            const std::string& loyaltyPremium, const std::string& loyaltyScheme) {
    auto message = startMessage<SendAmountA>('A', ecrText, '8');
    message.setAMount(amount);
    message.setCashback(cashback);
    message.setLoyaltyPremium(loyaltyPremium);
    message.setLoyaltyScheme(loyaltyScheme);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount A");
}

void Functions::sendAmountC(const std::string& loyaltyPremium, const std::string& loyaltyScheme) {
    // The one amount message without a currency code.
    auto message = startMessage<SendAmountC>('C', ecrText, '9');
    message.setLoyaltyPremium(loyaltyPremium);
    message.setLoyaltyScheme(loyaltyScheme);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount C");
}

void Functions::sendAmountE(const std::string& loyaltyPremium, const std::string& loyaltyScheme) {
    // This 'A' is the operation code and goes after the ECR number; it is unrelated to the message
    // type 'A' that sendAmountA sends.
    auto message = startMessage<SendAmountE>('E', ecrText, 'A');
    message.setLoyaltyPremium(loyaltyPremium);
    message.setLoyaltyScheme(loyaltyScheme);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount E");
}

void Functions::sendAmountG(const std::string& amount, const std::string& loyaltyScheme) {
    auto message = startMessage<SendAmountG>('G', ecrText, 'B');
    message.setAMount(amount);
    message.setLoyaltyScheme(loyaltyScheme);
    message.setCurrencyCode(currencyCode);
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK SendAmount G");
}

// The final true asks for the reply to be acknowledged, as for the other authorisation replies.
// The type, the plan and the reply member belong together and must be changed as a set.
void Functions::receiveAuthorisation5() {
    receiveFrame('5', shortReplyPlan, reply5, true);
}
void Functions::receiveAuthorisation7() {
    receiveFrame('7', longReplyPlan, reply7, true);
}
void Functions::receiveAuthorisation9() {
    receiveFrame('9', longReplyPlan, reply9, true);
}
void Functions::receiveAuthorisationB() {
    receiveFrame('B', replyBPlan, replyB, true);
}
void Functions::receiveAuthorisationD() {
    receiveFrame('D', shortReplyPlan, replyD, true);
}
void Functions::receiveAuthorisationF() {
    receiveFrame('F', shortReplyPlan, replyF, true);
}
void Functions::receiveAuthorisationH() {
    receiveFrame('H', shortReplyPlan, replyH, true);
}

void Functions::closePeriod() {
    // Takes the place of the amount message, so approval and the amount request still come first.
    // 'C' is the operation code here, not the type used by sendAmountC.
    auto message = startMessage<ClosePeriodI>('I', ecrText, 'C');
    message.setOperatorNumber(operatorText);
    sendAndConfirm(message.build(), "NAK ClosePeriod I");
}

// The terminal expects no acknowledgement of its period-closing reply.
void Functions::receiveClosePeriodResponse() {
    receiveFrame('J', closingReplyPlan, replyJ, false);
}

} // namespace ruvpos
