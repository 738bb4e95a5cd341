/*
 * Settings become a command line in stages: serviceArguments makes one raw word of each option,
 * quotedArgument guards a single word, and serviceCommandLine quotes each word and joins them
 * behind the program's path. The words from serviceArguments are still unquoted.
 */
#include "ServiceCommandLine.h"

namespace ruvposd {
namespace {

// A colon marks an IPv6 address, whose brackets keep its own colons apart from the port's: a::b
// with port 80 becomes [a::b]:80.
std::string listenText(const Endpoint& endpoint) {
    const bool six = endpoint.address.find(':') != std::string::npos;
    return (six ? "[" + endpoint.address + "]" : endpoint.address) + ":" +
           std::to_string(endpoint.port);
}

} // namespace

std::vector<std::string> serviceArguments(const Options& options) {
    // Each value in one word with its option's name, so that a value that
    // starts with "--" is never read as an option of its own.
    std::vector<std::string> arguments{"service", "--port=" + options.port,
                                       "--ecr=" + std::to_string(options.ecrNumber),
                                       "--operator=" + std::to_string(options.operatorNumber)};
    for (const Endpoint& endpoint : options.listen)
        arguments.push_back("--listen=" + listenText(endpoint));
    arguments.push_back("--state-dir=" +
                        std::filesystem::absolute(options.stateDirectory).string());
    for (const std::string& host : options.allowedHosts)
        arguments.push_back("--allow-host=" + host);
    for (const std::string& origin : options.allowedOrigins)
        arguments.push_back("--allow-origin=" + origin);
    return arguments;
}

std::string quotedArgument(const std::string& argument) {
    // An empty argument needs its quotes too, or it would vanish between two blanks.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        // Only counted here, since the next character decides how many to write: one backslash
        // before a quote becomes three, before a letter it stays one.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string serviceCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
    std::string line = "\"" + program + "\"";
    for (const std::string& argument : arguments)
        line += " " + quotedArgument(argument);
    return line;
}

} // namespace ruvposd
