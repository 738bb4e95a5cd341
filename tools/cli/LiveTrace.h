// `ruvpos OPERATION --trace`: the operation runs on the real terminal
// through the simulator's relay, which shows every frame on the line
// decoded with its time, as `ruvpos-sim --relay DEVICE --trace` does, so a
// technician sees the dialogue with one command.
#ifndef RUVPOS_CLI_LIVETRACE_H
#define RUVPOS_CLI_LIVETRACE_H

#include "CommandLine.h"

#include <functional>

namespace ruvcli {

// Runs the operation on the command line it is given, and calls the
// function it is given once the library is done with the line, so that the
// trace ends before the reply is shown.
using TracedOperation =
    std::function<int(const CommandLine&, const std::function<void()>& dialogueOver)>;

// Opens --port and holds it as the library holds its port (locked, marked
// exclusive, refused untouched when another program holds it), makes a
// pseudo-terminal relayed to it, and runs `operation` with --port replaced
// by the pty. The trace goes to standard output, or to
// standard error with --json so that standard output stays one object.
// `argv` is ruvpos's own, for starting itself again with the line-settings
// shim preloaded, which the library needs on a pty. Returns the exit status.
int runTraced(const CommandLine& line, char** argv, const TracedOperation& operation);

} // namespace ruvcli

#endif
