/*
 * Puts the exported operations behind one call signature, so that a bench can step through them by
 * index. The lambda in each table entry supplies the fixed numbers, and LibrarySession::run()
 * passes its own counter as the context and turns the return code into a bool. Error texts take
 * another path: onError stores them in errorText, which sessions share and lastError() reads back.
 */
#include "Operations.h"

#include <cstdarg>
#include <stdexcept>

namespace bench {
namespace {

// Numbers that fill every entry: the amount, cashback and premium widths
// are 12 digits, the scheme 6.
constexpr int32_t amount = 1500;
constexpr int32_t cashback = 200;
constexpr int32_t loyaltyPremium = 300;
constexpr int32_t loyaltyScheme = 42;

// The error callback has no context; the host thread is the only one.
std::string errorText;

void RUVPOS_CALL onError(const char* text) {
    // Copies the text, so it outlives the callback; null becomes an empty text because a
    // std::string cannot be assigned from a null pointer.
    errorText = text ? text : "";
}

// A host copies the texts it keeps; the bench only counts the call.
void RUVPOS_CALL onResult(void* context, ...) {
    // The context is the &results_ that run() passes, so the cast must keep matching the type of
    // that member.
    ++*static_cast<unsigned long*>(context);
}

} // namespace

const std::array<Operation, 12>& operations() {
    // Built on the first call and shared afterwards. The lambdas capture nothing, which is what
    // lets them convert to the plain function pointer in Operation.
    static const std::array<Operation, 12> table{{
        {"functionOne", '4', '5',
         [](void* c, ResultCallback r, ErrorCallback e) { return functionOne(c, amount, r, e); }},
        {"functionTwo", '4', '5',
         [](void* c, ResultCallback r, ErrorCallback e) { return functionTwo(c, amount, r, e); }},
        {"functionThree", '6', '7',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionThree(c, amount, cashback, r, e);
         }},
        {"functionFour", '4', '5',
         [](void* c, ResultCallback r, ErrorCallback e) { return functionFour(c, amount, r, e); }},
        {"functionFive", '4', '5',
         [](void* c, ResultCallback r, ErrorCallback e) { return functionFive(c, amount, r, e); }},
        {"functionSix", '6', '7',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionSix(c, amount, cashback, r, e);
         }},
        {"functionSeven", '8', '9',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionSeven(c, amount, loyaltyPremium, loyaltyScheme, r, e);
         }},
        {"functionEight", 'A', 'B',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionEight(c, amount, cashback, loyaltyPremium, loyaltyScheme, r, e);
         }},
        {"functionNine", 'C', 'D',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionNine(c, loyaltyPremium, loyaltyScheme, r, e);
         }},
        {"functionA", 'E', 'F',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionA(c, loyaltyPremium, loyaltyScheme, r, e);
         }},
        {"functionB", 'G', 'H',
         [](void* c, ResultCallback r, ErrorCallback e) {
             return functionB(c, amount, loyaltyScheme, r, e);
         }},
        {"functionC", 'I', 'J',
         [](void* c, ResultCallback r, ErrorCallback e) { return functionC(c, r, e); }},
    }};
    return table;
}

LibrarySession::LibrarySession(const std::string& device) {
    // When this throws, the destructor does not run, so a refused initlibrary is not followed by
    // deinitlibrary.
    if (initlibrary(0, device.c_str(), 1, 1, onError) != 1) {
        throw std::runtime_error("initlibrary: " + errorText);
    }
}

LibrarySession::~LibrarySession() {
    deinitlibrary();
}

bool LibrarySession::run(const Operation& operation) {
    // errorText is not cleared first, so lastError() belongs to this run only when the result is
    // false.
    return operation.run(&results_, onResult, onError) == 1;
}

std::string LibrarySession::lastError() {
    return errorText;
}

} // namespace bench
