/*
 * Turns the command line, and a config file if one is named, into a checked Options or throws
 * UsageError. Command-line settings are first gathered by name in a map, then laid over those of
 * the config file, and only the merged result is converted and range-checked, so both sources obey
 * the same limits. Bare words choose the command, which in turn decides which state directory is
 * looked up and whether a serial port must be given. Apart from the environment and a few file
 * checks, parsing touches nothing outside its arguments.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace ruvposd {
namespace {

// The settings as given, by long option name; a config file's lines and
// the command line fill the same map, the command line last.
using Given = std::map<std::string, std::vector<std::string>>;

// Options that may be given several times; every other one once.
bool repeatable(const std::string& name) {
    return name == "listen" || name == "allow-host" || name == "allow-origin";
}

// Every long option except help and version is listed here. A name that is missing is refused on
// the command line and in a config file alike, so a new setting starts with an entry in this list.
const char* const valueOptions[] = {"port",       "ecr",          "operator", "listen", "state-dir",
                                    "allow-host", "allow-origin", "config",   "before"};

bool takesValue(const std::string& name) {
    for (const char* option : valueOptions)
        if (name == option)
            return true;
    return false;
}

// The carriage return is trimmed too, so a file with CRLF line ends reads the same on Linux. Text
// of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// `where` is the "file:line: " prefix of a config line and empty for the command line. `config`
// and `before` are refused because parseOptions takes them itself before it gets here; this way a
// config file cannot name another one.
void put(Given& given, const std::string& name, const std::string& value,
         const std::string& where) {
    if (!takesValue(name) || name == "config" || name == "before")
        throw UsageError(where + "unknown setting \"" + name + "\"");
    auto& values = given[name];
    // Each source fills its own map, so this catches a repeat within one source only; a setting in
    // both the file and the command line is no duplicate.
    if (!values.empty() && !repeatable(name))
        throw UsageError(where + "\"" + name + "\" is given twice");
    values.push_back(value);
}

// `key = value` lines; blank lines and lines starting with # are skipped.
Given readConfig(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw UsageError("cannot read the config file " + file.string());
    Given given;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        const std::string where = file.string() + ":" + std::to_string(number) + ": ";
        // The first equals sign splits the line, so a value may contain more of them. A # further
        // along the line is part of the value, since only a line that starts with one is skipped.
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            throw UsageError(where + "expected \"key = value\"");
        put(given, trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)), where);
    }
    return given;
}

std::int32_t number(const std::string& name, const std::string& text, std::int32_t minimum,
                    std::int32_t maximum) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The digits-only test refuses what strtoll would let through, such as a leading blank or a
    // plus sign: "+5" and " 5" both fail.
    if (text.empty() || *end != '\0' || text.find_first_not_of("0123456789") != std::string::npos ||
        errno == ERANGE || value < minimum || value > maximum)
        throw UsageError("--" + name + " needs a whole number from " + std::to_string(minimum) +
                         " to " + std::to_string(maximum) + ", not \"" + text + "\"");
    return static_cast<std::int32_t>(value);
}

// Only a loopback address may be listened on: a register's LAN reaches the
// service through a TLS reverse proxy on the same machine, never directly.
bool loopback(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0;
}

// An IPv6 address needs brackets, since its own colons would hide where the port starts.
// "[::1]:8731" has "]:" at index 4, which gives the address "::1" and the port "8731"; "::1:8731"
// holds more than one colon and is refused.
Endpoint endpoint(const std::string& text) {
    std::string address;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            throw UsageError("--listen needs ADDRESS:PORT, not \"" + text + "\"");
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            throw UsageError("--listen needs ADDRESS:PORT, not \"" + text + "\"");
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // This comes before the loopback check, which knows numeric forms only. No name is looked up,
    // so any other host name is refused.
    if (address == "localhost")
        address = "127.0.0.1";
    if (!loopback(address))
        throw UsageError("--listen " + text +
                         ": ruvposd listens on loopback addresses only (127.0.0.1, ::1); put a "
                         "TLS reverse proxy in front of it for the network");
    return {address, static_cast<unsigned short>(number("listen", port, 0, 65535))};
}

std::vector<std::string> values(const Given& given, const std::string& name) {
    const auto found = given.find(name);
    return found == given.end() ? std::vector<std::string>{} : found->second;
}

// For settings that put allows only once, the first value is the only one. A setting given as
// empty, as in "--port=", yields an empty string and not nullopt.
std::optional<std::string> value(const Given& given, const std::string& name) {
    const auto all = values(given, name);
    if (all.empty())
        return std::nullopt;
    return all.front();
}

// No words at all means run. "journal" without "prune" falls through to the error at the end.
// Surplus words are not looked at here; parseOptions counts them afterwards.
Command commandOf(const std::vector<std::string>& words) {
    if (words.empty() || words[0] == "run")
        return Command::Run;
    if (words[0] == "token")
        return Command::Token;
    if (words[0] == "ui")
        return Command::Ui;
    if (words[0] == "worker")
        return Command::Worker;
    if (words[0] == "help")
        return Command::Help;
    if (words[0] == "journal" && words.size() > 1 && words[1] == "prune")
        return Command::JournalPrune;
    if (words[0] == "service")
        return Command::Service;
    if (words[0] == "install")
        return Command::Install;
    if (words[0] == "remove")
        return Command::Remove;
    if (words[0] == "start")
        return Command::Start;
    if (words[0] == "stop")
        return Command::Stop;
    throw UsageError("unknown command \"" + words[0] + "\"");
}

#if !defined(_WIN32)
const char* const systemStateDirectory = "/var/lib/ruvposd";
#endif

// Where `token` and `ui` look without --state-dir: the user's own
// service's directory when it holds a token, else the system service's
// (the Debian package's), whose token a member of its group may read.
std::filesystem::path tokenDirectory() {
    const std::filesystem::path own = defaultStateDirectory();
#if !defined(_WIN32)
    // With an error code, exists answers false instead of throwing when a directory may not be
    // read. If neither place shows a token, the user's own directory is returned.
    std::error_code failure;
    if (!std::filesystem::exists(own / "token", failure) &&
        std::filesystem::exists(std::filesystem::path(systemStateDirectory) / "token", failure))
        return systemStateDirectory;
#endif
    return own;
}

} // namespace

// The first match wins, in the order of the tests. STATE_DIRECTORY may list several directories
// separated by colons, of which the first is taken: "/var/lib/a:/var/lib/b" gives "/var/lib/a".
// Values that are not absolute paths are passed over, so the result does not depend on the working
// directory.
std::filesystem::path defaultStateDirectory() {
#if defined(_WIN32)
    if (const char* data = std::getenv("ProgramData"))
        return std::filesystem::path(data) / "ruvposd";
    return "C:\\ProgramData\\ruvposd";
#else
    // systemd's StateDirectory= names it for the unit's service.
    if (const char* unit = std::getenv("STATE_DIRECTORY"); unit != nullptr && unit[0] == '/')
        return std::string(unit).substr(0, std::string(unit).find(':'));
    if (::geteuid() == 0)
        return systemStateDirectory;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / "ruvposd";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state" / "ruvposd";
    throw UsageError("no state directory: give --state-dir DIR");
#endif
}

Options parseOptions(const std::vector<std::string>& arguments) {
    Given flags;
    std::vector<std::string> words;
    std::optional<std::string> config;
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help and version return at once, so neither needs a port or a state directory. An error
        // in an earlier argument is still thrown first.
        if (argument == "--help" || argument == "-h") {
            options.command = Command::Help;
            return options;
        }
        if (argument == "--version") {
            options.command = Command::Version;
            return options;
        }
        // Anything without two leading dashes counts as a command word, so a short option other
        // than -h ends up as an unknown command.
        if (argument.rfind("--", 0) != 0) {
            words.push_back(argument);
            continue;
        }
        std::string name = argument.substr(2);
        std::string given;
        // "--port=COM3" and "--port COM3" mean the same. In the second form the next argument is
        // taken whatever it looks like, even if it starts with dashes.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            given = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (takesValue(name) && i + 1 < arguments.size()) {
            given = arguments[++i];
        } else {
            throw UsageError(takesValue(name) ? argument + " needs a value"
                                              : "unknown option " + argument);
        }
        if (name == "config")
            config = given;
        else if (name == "before")
            options.pruneBefore = given;
        else
            put(flags, name, given, "");
    }
    options.command = commandOf(words);
    // The command takes one word, or two for "journal prune"; whatever follows is an error and not
    // ignored.
    if (options.command == Command::JournalPrune ? words.size() > 2 : words.size() > 1)
        throw UsageError("unexpected \"" + words.back() + "\"");
    if (options.command == Command::JournalPrune && options.pruneBefore.empty())
        throw UsageError("journal prune needs --before YYYY-MM-DD");

    // The command line wins: a setting it gives replaces the config file's.
    Given settings = config ? readConfig(*config) : Given{};
    // The whole list is replaced, not extended: two `listen` lines in the file and one --listen on
    // the command line leave one address.
    for (const auto& [name, given] : flags)
        settings[name] = given;

    if (auto port = value(settings, "port"))
        options.port = *port;
    if (auto ecr = value(settings, "ecr"))
        options.ecrNumber = number("ecr", *ecr, 1, 98);
    if (auto operatorNumber = value(settings, "operator"))
        options.operatorNumber = number("operator", *operatorNumber, 0, 9999);
    for (const auto& text : values(settings, "listen"))
        options.listen.push_back(endpoint(text));
    // The defaults apply only when no address was given, so a single --listen drops both of them.
    if (options.listen.empty())
        options.listen = {{"127.0.0.1", defaultPort}, {"::1", defaultPort}};
    options.allowedHosts = values(settings, "allow-host");
    options.allowedOrigins = values(settings, "allow-origin");
    // A given directory is used as it stands. `token` and `ui` search for an existing token, the
    // worker is left with an empty path, and the other commands take the default.
    if (auto directory = value(settings, "state-dir"))
        options.stateDirectory = *directory;
    else if (options.command == Command::Token || options.command == Command::Ui)
        options.stateDirectory = tokenDirectory();
    else if (options.command != Command::Worker)
        options.stateDirectory = defaultStateDirectory();
    // Install is held to the same rule as the commands that serve, so a service cannot be
    // registered without a port.
    const bool serves = options.command == Command::Run || options.command == Command::Service ||
                        options.command == Command::Install;
    if (serves && options.port.empty())
        throw UsageError("give the terminal's serial port: --port /dev/ttyUSB0 (COM3 on Windows)");
    return options;
}

// The defaults in this text are typed in by hand. A change to Options, defaultPort, the ranges in
// parseOptions or defaultStateDirectory has to be repeated here.
const char* usage() {
    return R"(usage: ruvposd [run] --port DEVICE [--ecr N] [--operator N] [options]
       ruvposd token [--state-dir DIR]
       ruvposd ui [--state-dir DIR] [--listen ADDR:PORT]
       ruvposd journal prune --before YYYY-MM-DD [--state-dir DIR]
       ruvposd install --port COM3 [--ecr N] [--operator N] [options]
       ruvposd remove | start | stop
       ruvposd --version

The payment service: owns the terminal on DEVICE and serves its operations
over HTTP/JSON on loopback, every step journalled.

  --port DEVICE        the terminal's serial port (/dev/ttyUSB0, COM3)
  --ecr N              the register's ECR number, 1 to 98 (default 1)
  --operator N         the operator number, 0 to 9999 (default 1)
  --listen ADDR:PORT   a loopback address to listen on, repeatable
                       (default 127.0.0.1:8731 and [::1]:8731)
  --state-dir DIR      the token and the journal (default /var/lib/ruvposd
                       as root, else ~/.local/state/ruvposd;
                       %ProgramData%\ruvposd on Windows)
  --allow-host NAME    a Host name besides the loopback names, repeatable
                       (a reverse proxy's)
  --allow-origin URL   a web origin whose pages may call, repeatable
                       (https://pos.example)
  --config FILE        the same settings as "key = value" lines; the
                       command line wins
  token                print the token that every request needs
                       (Authorization: Bearer TOKEN)
  ui                   print the technician's page's link, which signs in
                       with the token, and open it where a desktop is
  journal prune        remove the rows that ended before the date; refused
                       while one of them is of unknown outcome

On Windows:
  install              register the service (automatic start, restarted
                       after a failure) with these settings; as Administrator
  remove               stop and unregister it; the token and journal stay
  start, stop          start it, or stop it once a running dialogue ends
)";
}

} // namespace ruvposd
