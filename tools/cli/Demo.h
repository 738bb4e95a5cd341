// `ruvpos demo`: a whole payment and period closing against a simulated
// terminal on a pseudo-terminal, with the frames on the line decoded.
#ifndef RUVPOS_CLI_DEMO_H
#define RUVPOS_CLI_DEMO_H

#include "CommandLine.h"

namespace ruvcli {

// `argv` is ruvpos's own, for starting itself again with the line-settings
// shim preloaded. Returns the exit status.
int runDemo(const CommandLine& line, char** argv);

} // namespace ruvcli

#endif
