#ifndef RUVPOS_API_REPORTING_H
#define RUVPOS_API_REPORTING_H

#include "RuvPosInterface.h"

#include <cstdint>
#include <exception>

namespace ruvpos {

void reportError(ErrorCallback onError, const char* text);

// Runs the body of an export. Any failure goes to `onError` once, with its
// text ("Unknown exception" when it has none), and the export returns 0;
// nothing escapes to the host. On success `deliver` runs afterwards, outside
// the failure handling, so that a host callback is never followed by a
// second one.
template <typename Body, typename Deliver>
std::int32_t guarded(ErrorCallback onError, Body body, Deliver deliver) {
    try {
        body();
    } catch (const std::exception& failure) {
        reportError(onError, failure.what());
        return 0;
    } catch (...) {
        reportError(onError, nullptr);
        return 0;
    }
    deliver();
    return 1;
}

template <typename Body> std::int32_t guarded(ErrorCallback onError, Body body) {
    return guarded(onError, body, [] {});
}

} // namespace ruvpos

#endif
