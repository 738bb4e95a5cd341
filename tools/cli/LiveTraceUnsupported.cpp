/*
 * Stands in for live tracing by rejecting every call.
 */
#include "LiveTrace.h"

namespace ruvcli {

int runTraced(const CommandLine&, char**, const TracedOperation&) {
    throw UsageError("--trace needs Linux: it relays the line through a pseudo-terminal");
}

} // namespace ruvcli
