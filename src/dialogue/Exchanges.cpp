#include "Functions.h"

#include "AmountMessages.h"
#include "OpeningMessages.h"

namespace ruvpos {
namespace {

// Shared by the messages that carry a currency; its 3 characters are the width the entry rules
// demand of CurrencyCode.
constexpr const char currencyCode[] = "978";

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
    AscAmount3 amountRequest;
    receiveFrame('3', readPlanOf('3'), amountRequest, true);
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

void Functions::receiveAuthorisation5() {
    receiveFrame('5', readPlanOf('5'), reply5, true);
}
void Functions::receiveAuthorisation7() {
    receiveFrame('7', readPlanOf('7'), reply7, true);
}
void Functions::receiveAuthorisation9() {
    receiveFrame('9', readPlanOf('9'), reply9, true);
}
void Functions::receiveAuthorisationB() {
    receiveFrame('B', readPlanOf('B'), replyB, true);
}
void Functions::receiveAuthorisationD() {
    receiveFrame('D', readPlanOf('D'), replyD, true);
}
void Functions::receiveAuthorisationF() {
    receiveFrame('F', readPlanOf('F'), replyF, true);
}
void Functions::receiveAuthorisationH() {
    receiveFrame('H', readPlanOf('H'), replyH, true);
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
    receiveFrame('J', readPlanOf('J'), replyJ, false);
}

} // namespace ruvpos
