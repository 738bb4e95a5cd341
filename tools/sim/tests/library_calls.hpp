// What the library hands a test host: the texts of its result callback and
// the text of its error callback, for one call at a time.
#ifndef RUVSIM_TESTS_LIBRARY_CALLS_HPP
#define RUVSIM_TESTS_LIBRARY_CALLS_HPP

#include "RuvPosInterface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ruvsim::test {

// The result callback's context: how many texts the call's reply has, and
// the texts as they came.
struct Texts {
    int count;
    std::vector<std::string> got;
};

void RUVPOS_CALL onError(const char* text);
void RUVPOS_CALL onResult(void* context, ...);

struct Outcome {
    int32_t result = 0;
    std::vector<std::string> texts;
    std::string error;
};

// Runs one call of the library with `count` reply texts, `onResult` and
// `onError` as its callbacks, and gives what it returned and handed over.
Outcome callLibrary(int count, const std::function<int32_t(Texts*)>& call);

} // namespace ruvsim::test

#endif
