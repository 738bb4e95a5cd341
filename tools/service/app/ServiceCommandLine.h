// The command line that the Service Control Manager starts ruvposd with:
// the settings given to `ruvposd install`, resolved once (a config file
// read, the state directory made absolute, since a service starts in the
// system directory), written out as options and quoted as Windows' C
// run-time splits a command line back into arguments.
#ifndef RUVPOSD_SERVICECOMMANDLINE_H
#define RUVPOSD_SERVICECOMMANDLINE_H

#include "Options.h"

#include <string>
#include <vector>

namespace ruvposd {

// `service --port=... --ecr=... ...`: the arguments that parseOptions
// turns back into the same settings, the command that of the service form.
std::vector<std::string> serviceArguments(const Options& options);

// One argument quoted so that CommandLineToArgvW and the C run-time's
// argument parser give it back unchanged: as it is when it holds no blank,
// tab or quote, else in quotes, each quote escaped by a backslash and the
// backslashes before a quote (or before the closing one) doubled.
std::string quotedArgument(const std::string& argument);

// The whole command line: the program's path in quotes (a path with a
// blank, unquoted, would let C:\Program.exe be started instead; a path
// holds no quote), then each argument quoted.
std::string serviceCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);

} // namespace ruvposd

#endif
