#include "LibraryState.h"

#include "LibraryError.h"

namespace ruvpos {

std::unique_ptr<Functions> functionsObject;

Functions& currentFunctions() {
    if (!functionsObject) {
        throw LibraryError("The library is not initialized!");
    }
    return *functionsObject;
}

} // namespace ruvpos
