#include "Drivers.h"

#include "LibraryError.h"

namespace ruvpos {
namespace {

// Runs the four exchange steps between opening and closing the port.
template <typename Steps> void runDialogue(Functions& functions, Steps steps) {
    // Ends after the port is closed, on every way out.
    const DialogueTrace::Scope traced(functions.trace(), functions.getPortName());
    // A failed open has left nothing to close.
    functions.openPort();
    try {
        functions.requestApproval();
        functions.receiveAscAmount();
        steps();
    } catch (const std::exception& failure) {
        // If this close fails too, its own text replaces the first one.
        functions.closePort();
        throw LibraryError(failure.what());
    }
    try {
        functions.closePort();
    } catch (const std::exception&) {
        // The terminal has completed the dialogue and may have approved a
        // payment: reporting a failure now would make the cash register sell
        // again what the customer has already paid. The device is closed
        // even after a failed close; this second call releases the object.
        functions.closePort();
    }
}

} // namespace

void runSendAmount4(Functions& functions, char operationCode, const std::string& amount) {
    runDialogue(functions, [&] {
        functions.sendAmount4(operationCode, amount);
        functions.receiveAuthorisation5();
    });
}

void runSendAmount6(Functions& functions, char operationCode, const std::string& amount,
                    const std::string& cashback) {
    runDialogue(functions, [&] {
        functions.sendAmount6(operationCode, amount, cashback);
        functions.receiveAuthorisation7();
    });
}

void runSendAmount8(Functions& functions, const std::string& amount,
                    const std::string& loyaltyPremium, const std::string& loyaltyScheme) {
    runDialogue(functions, [&] {
        functions.sendAmount8(amount, loyaltyPremium, loyaltyScheme);
        functions.receiveAuthorisation9();
    });
}

void runSendAmountA(Functions& functions, const std::string& amount, const std::string& cashback,
                    const std::string& loyaltyPremium, const std::string& loyaltyScheme) {
    runDialogue(functions, [&] {
        functions.sendAmountA(amount, cashback, loyaltyPremium, loyaltyScheme);
        functions.receiveAuthorisationB();
    });
}

void runSendAmountC(Functions& functions, const std::string& loyaltyPremium,
                    const std::string& loyaltyScheme) {
    runDialogue(functions, [&] {
        functions.sendAmountC(loyaltyPremium, loyaltyScheme);
        functions.receiveAuthorisationD();
    });
}

void runSendAmountE(Functions& functions, const std::string& loyaltyPremium,
                    const std::string& loyaltyScheme) {
    runDialogue(functions, [&] {
        functions.sendAmountE(loyaltyPremium, loyaltyScheme);
        functions.receiveAuthorisationF();
    });
}

void runSendAmountG(Functions& functions, const std::string& amount,
                    const std::string& loyaltyScheme) {
    runDialogue(functions, [&] {
        functions.sendAmountG(amount, loyaltyScheme);
        functions.receiveAuthorisationH();
    });
}

void runClosePeriod(Functions& functions) {
    runDialogue(functions, [&] {
        functions.closePeriod();
        functions.receiveClosePeriodResponse();
    });
}

} // namespace ruvpos
