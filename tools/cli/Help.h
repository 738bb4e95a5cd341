// The help texts of ruvpos: the overview and one page per subcommand.
#ifndef RUVPOS_CLI_HELP_H
#define RUVPOS_CLI_HELP_H

#include <string>

namespace ruvcli {

std::string overview();
// Empty for a name that is no subcommand.
std::string commandHelp(const std::string& command);

} // namespace ruvcli

#endif
