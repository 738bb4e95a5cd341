// ruvposd's settings: from a config file (`--config FILE`, lines
// `key = value`, one per long option) and the command line, which wins.
#ifndef RUVPOSD_OPTIONS_H
#define RUVPOSD_OPTIONS_H

#include "HttpServer.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvposd {

// A wrong command line or config file; its text says what and where.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Install, Remove, Start and Stop drive Windows' Service Control Manager;
// Service is the form that the manager starts.
enum class Command {
    Run,
    Token,
    Ui,
    JournalPrune,
    Worker,
    Help,
    Version,
    Service,
    Install,
    Remove,
    Start,
    Stop
};

struct Options {
    Command command = Command::Run;
    std::string port;
    std::int32_t ecrNumber = 1;
    std::int32_t operatorNumber = 1;
    std::vector<Endpoint> listen; // loopback addresses only
    std::filesystem::path stateDirectory;
    std::vector<std::string> allowedHosts;
    std::vector<std::string> allowedOrigins;
    std::string pruneBefore; // journal prune --before
};

// The port both loopback addresses listen on by default.
constexpr unsigned short defaultPort = 8731;

Options parseOptions(const std::vector<std::string>& arguments);
// Where the token and the journal live when --state-dir is not given.
std::filesystem::path defaultStateDirectory();
const char* usage();

} // namespace ruvposd

#endif
