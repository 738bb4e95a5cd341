// ruvpos: a cash register on the command line. It drives the terminal
// through the RuvPosInterface library's public interface only, as a register
// program does, and shows the reply.
#include "CommandLine.h"
#include "Commands.h"
#include "Encoding.h"

#include <cstdio>

int main(int argc, char** argv) {
    ruvcli::useTerminalEncoding();
    try {
        return ruvcli::runCommand(ruvcli::parseCommandLine(argc, argv), argv);
    } catch (const ruvcli::UsageError& e) {
        ruvcli::print(stderr, "ruvpos: %s\n(ruvpos help lists the subcommands and options)\n",
                      e.what());
        return 2;
    }
}
