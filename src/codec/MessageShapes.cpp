#include "MessageShapes.h"

#include "AmountMessages.h"
#include "AuthorisationMessages.h"
#include "MessageLayouts.h"
#include "OpeningMessages.h"
#include "PeriodClosingMessages.h"
#include "Validators.h"

#include <array>

namespace ruvpos {
namespace {

constexpr std::size_t ecrNumberWidth = 2;
// ETX and the check byte.
constexpr std::size_t frameEnd = 2;

// Every request of the library is answered by an ACK and then the reply
// named here; the terminal's own messages owe nothing.
const std::array<MessageShape, 19> shapes = {{
    {'1', RequestApproval1::typeText, false, {}, '3'},
    {'2', AbortMessage2::typeText, false, layouts::abort2, '\0'},
    {'3', AscAmount3::typeText, false, {}, '\0'},
    {'4', SendAmount6::typeText, true, layouts::amount4, '5'},
    {'5', Authorisation5::typeText, true, layouts::reply5, '\0'},
    {'6', SendAmount6::typeText, true, layouts::amount6, '7'},
    {'7', Authorisation7::typeText, true, layouts::reply7, '\0'},
    {'8', SendAmount8::typeText, true, layouts::amount8, '9'},
    {'9', Authorisation9::typeText, true, layouts::reply9, '\0'},
    {'A', SendAmountA::typeText, true, layouts::amountA, 'B'},
    {'B', AuthorisationB::typeText, true, layouts::replyB, '\0'},
    {'C', SendAmountC::typeText, true, layouts::amountC, 'D'},
    {'D', AuthorisationD::typeText, true, layouts::replyD, '\0'},
    {'E', SendAmountE::typeText, true, layouts::amountE, 'F'},
    {'F', AuthorisationF::typeText, true, layouts::replyD, '\0'},
    {'G', SendAmountG::typeText, true, layouts::amountG, 'H'},
    {'H', AuthorisationH::typeText, true, layouts::reply5, '\0'},
    {'I', ClosePeriodI::typeText, true, layouts::closingI, 'J'},
    {'J', ClosePeriodResponseJ::typeText, true, layouts::closingJ, '\0'},
}};

} // namespace

const MessageShape* shapeOf(char type) {
    for (const MessageShape& shape : shapes) {
        if (shape.type == type) {
            return &shape;
        }
    }
    return nullptr;
}

const MessageShape& abortShape() {
    return *shapeOf('2');
}

std::size_t headWidth(const MessageShape& shape) {
    return 1 + ecrNumberWidth + (shape.operationCode ? 1 : 0);
}

bool hasCardholder(Layout layout) {
    for (const Field field : layout) {
        if (field == Field::CardholderId) {
            return true;
        }
    }
    return false;
}

ReadPlan readPlanOf(const MessageShape& shape) {
    // The type is read with STX, before the plan.
    std::size_t fixed = headWidth(shape) - 1;
    for (const Field field : shape.layout) {
        if (field == Field::CardholderId) {
            return {ReadPlan::Shape::Counted, fixed};
        }
        fixed += fieldWidth(field);
    }
    return {ReadPlan::Shape::Fixed, fixed + frameEnd};
}

ReadPlan readPlanOf(char type) {
    const MessageShape* shape = shapeOf(type);
    return readPlanOf(shape != nullptr ? *shape : abortShape());
}

} // namespace ruvpos
