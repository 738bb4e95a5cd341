// The demo runs the library against a pseudo-terminal, which takes the
// line's 7 data bits and even parity only with the line-settings shim
// preloaded. ruvpos itself never loads it: the demo starts itself again
// with the shim in LD_PRELOAD.
#ifndef RUVPOS_CLI_DEMOPRELOAD_H
#define RUVPOS_CLI_DEMOPRELOAD_H

#include <string>

namespace ruvcli {

// The shim that this ruvpos would preload, empty when there is none.
std::string lineShimPath();

// Returns when the shim is loaded into this process. Otherwise executes
// ruvpos again with the shim preloaded, or throws std::runtime_error when
// the shim cannot be found or would not load.
void ensureLineShim(char** argv);

} // namespace ruvcli

#endif
