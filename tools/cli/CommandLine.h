// The words of the ruvpos command line: the subcommand, the global options
// and the options of the subcommand, not yet checked against each other.
#ifndef RUVPOS_CLI_COMMANDLINE_H
#define RUVPOS_CLI_COMMANDLINE_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace ruvcli {

// Bad usage: ruvpos exits with status 2 and the text.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string command; // empty when none was given
    std::string topic;   // the subcommand named after "help"
    bool help = false;
    bool json = false;
    bool showCardholder = false;
    bool trace = false;
    std::optional<std::string> port;
    std::optional<std::string> ecr;
    std::optional<std::string> operatorNumber;
    // The other options that take a value, by name ("--amount" -> "1500").
    std::map<std::string, std::string> values;
};

// Accepts "--name value" and "--name=value", options before and after the
// subcommand. Throws UsageError naming an option that lacks its value, or
// an unknown one with the known option closest to it.
CommandLine parseCommandLine(int argc, char** argv);

// A decimal number from `minimum` to `maximum`. Throws UsageError naming
// the option and the range.
int32_t parseNumber(const std::string& option, const std::string& text, int32_t minimum,
                    int32_t maximum);

} // namespace ruvcli

#endif
