#ifndef RUVPOS_API_LIBRARYSTATE_H
#define RUVPOS_API_LIBRARYSTATE_H

#include "Functions.h"

#include <memory>

namespace ruvpos {

// The current Functions object: set by initlibrary, destroyed by
// deinitlibrary or by the next initlibrary. Its holder is a plain pointer
// that nothing destroys when the library is unloaded, so that unloading
// (on Windows, the DLL's detach under the loader lock) runs no destructor of
// it; the host calls deinitlibrary first. The host calls the exports one at
// a time, so nothing locks it.

// Makes `next` the current object, then destroys the one it replaces.
void replaceFunctions(std::unique_ptr<Functions> next);

// Destroys the current object, if there is one.
void destroyFunctions();

// The current object, or the library's error "The library is not
// initialized!" when there is none.
Functions& currentFunctions();

} // namespace ruvpos

#endif
