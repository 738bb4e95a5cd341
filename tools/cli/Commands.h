// The subcommands of ruvpos, each run from the parsed command line.
#ifndef RUVPOS_CLI_COMMANDS_H
#define RUVPOS_CLI_COMMANDS_H

#include "CommandLine.h"
#include "Operations.h"
#include "Output.h"

#include <string>
#include <vector>

namespace ruvcli {

// Returns the exit status: 0 success, 1 a failed operation. Throws
// UsageError.
int runCommand(const CommandLine& line, char** argv);

// The ECR and operator numbers of the command line, 1 when not given.
int32_t ecrNumber(const CommandLine& line);
int32_t operatorNumber(const CommandLine& line);

// The reply of an operation as rows of field names and texts, the
// card-holder text masked unless shown.
std::vector<Row> replyRows(const Operation& operation, const std::vector<std::string>& texts,
                           bool showCardholder);

} // namespace ruvcli

#endif
