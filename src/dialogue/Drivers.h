#ifndef RUVPOS_DIALOGUE_DRIVERS_H
#define RUVPOS_DIALOGUE_DRIVERS_H

#include "Functions.h"

#include <string>

namespace ruvpos {

// One complete dialogue each: open the port, request approval, take the
// amount request, send the amount (or closing) message, receive the reply
// into the reply store, close the port. The first failure ends the dialogue;
// the port is closed and the failure's text passed on unchanged.
void runSendAmount4(Functions& functions, char operationCode, const std::string& amount);
void runSendAmount6(Functions& functions, char operationCode, const std::string& amount,
                    const std::string& cashback);
void runSendAmount8(Functions& functions, const std::string& amount,
                    const std::string& loyaltyPremium, const std::string& loyaltyScheme);
void runSendAmountA(Functions& functions, const std::string& amount, const std::string& cashback,
                    const std::string& loyaltyPremium, const std::string& loyaltyScheme);
void runSendAmountC(Functions& functions, const std::string& loyaltyPremium,
                    const std::string& loyaltyScheme);
void runSendAmountE(Functions& functions, const std::string& loyaltyPremium,
                    const std::string& loyaltyScheme);
void runSendAmountG(Functions& functions, const std::string& amount,
                    const std::string& loyaltyScheme);
void runClosePeriod(Functions& functions);

} // namespace ruvpos

#endif
