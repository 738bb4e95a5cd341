#ifndef RUVPOS_API_LIBRARYSTATE_H
#define RUVPOS_API_LIBRARYSTATE_H

#include "Functions.h"

#include <memory>

namespace ruvpos {

// The current Functions object: set by initlibrary, replaced by the next
// initlibrary, dropped by deinitlibrary. Its holders are plain pointers that
// nothing destroys when the library is unloaded, so that unloading (on
// Windows, the DLL's detach under the loader lock) runs no destructor of it;
// the host calls deinitlibrary first.
//
// A host may call from several threads (a user-interface thread closing the
// register while a payment runs on a worker thread). One call at a time
// talks to the terminal: it claims the current object for its dialogue, and
// a call on another thread meanwhile is refused untouched. initlibrary and
// deinitlibrary never wait for a dialogue: they replace or drop the current
// object at once, and an object that a dialogue still uses lives until that
// dialogue has closed its port.

constexpr const char notInitializedText[] = "The library is not initialized!";
constexpr const char busyText[] = "The library is busy with another call!";

// Makes `next` the current object; the one it replaces is destroyed now, or
// by the dialogue that still uses it when that ends.
void replaceFunctions(std::unique_ptr<Functions> next);

// Drops the current object, if there is one, as replaceFunctions does.
void destroyFunctions();

// The current object, claimed for one call that talks to the terminal, from
// construction to destruction. Refuses with busyText while another call
// holds the claim and with notInitializedText when there is no current
// object. The claim is given back before any host callback runs, so that a
// callback may call the library again.
class CallClaim {
  public:
    CallClaim();
    ~CallClaim();
    CallClaim(const CallClaim&) = delete;
    CallClaim& operator=(const CallClaim&) = delete;

    Functions& functions() const { return *claimed; }

  private:
    Functions* claimed;
};

} // namespace ruvpos

#endif
