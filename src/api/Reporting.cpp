/*
 * Hands an error text to the host's callback, if there is one, with a fixed text standing in for a
 * null or empty one.
 */
#include "Reporting.h"

namespace ruvpos {

void reportError(ErrorCallback onError, const char* text) {
    if (onError == nullptr) {
        return;
    }
    onError(text != nullptr && *text != '\0' ? text : "Unknown exception");
}

} // namespace ruvpos
