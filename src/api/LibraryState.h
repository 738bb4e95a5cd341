#ifndef RUVPOS_API_LIBRARYSTATE_H
#define RUVPOS_API_LIBRARYSTATE_H

#include "Functions.h"

#include <memory>

namespace ruvpos {

// The current Functions object: set by initlibrary, emptied by
// deinitlibrary. The host calls the exports one at a time, so nothing locks
// it.
extern std::unique_ptr<Functions> functionsObject;

// The current object, or the library's error "The library is not
// initialized!" when there is none.
Functions& currentFunctions();

} // namespace ruvpos

#endif
