#include "LibraryState.h"

#include "LibraryError.h"

#include <type_traits>

namespace ruvpos {
namespace {

Functions* functionsObject = nullptr;

static_assert(std::is_trivially_destructible_v<decltype(functionsObject)>,
              "the holder of the current object must have no destructor to run at unload");

} // namespace

void replaceFunctions(std::unique_ptr<Functions> next) {
    const std::unique_ptr<Functions> replaced(functionsObject);
    functionsObject = next.release();
}

void destroyFunctions() {
    replaceFunctions(nullptr);
}

Functions& currentFunctions() {
    if (functionsObject == nullptr) {
        throw LibraryError("The library is not initialized!");
    }
    return *functionsObject;
}

} // namespace ruvpos
