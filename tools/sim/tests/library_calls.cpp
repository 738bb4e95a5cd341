/*
 * Runs a library call and gathers its callbacks' texts, the results through the context and the
 * error through a shared string.
 */
#include "library_calls.hpp"

#include <cstdarg>

namespace ruvsim::test {
namespace {

std::string lastError;

} // namespace

void RUVPOS_CALL onError(const char* text) {
    lastError = text;
}

void RUVPOS_CALL onResult(void* context, ...) {
    auto* texts = static_cast<Texts*>(context);
    va_list args;
    va_start(args, context);
    // The argument list carries no length, so count must not exceed the texts passed.
    for (int i = 0; i < texts->count; ++i)
        texts->got.emplace_back(va_arg(args, const char*));
    va_end(args);
}

Outcome callLibrary(int count, const std::function<int32_t(Texts*)>& call) {
    Texts texts{count, {}};
    lastError.clear();
    const int32_t result = call(&texts);
    return {result, texts.got, lastError};
}

} // namespace ruvsim::test
