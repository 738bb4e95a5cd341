#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace ruvcli {
namespace {

bool isFlag(const std::string& name) {
    return name == "--json" || name == "--show-cardholder" || name == "--trace" ||
           name == "--help" || name == "-h";
}

void setFlag(CommandLine& line, const std::string& name) {
    if (name == "--json")
        line.json = true;
    else if (name == "--show-cardholder")
        line.showCardholder = true;
    else if (name == "--trace")
        line.trace = true;
    else
        line.help = true;
}

void setValue(CommandLine& line, const std::string& name, const std::string& value) {
    if (name == "--port")
        line.port = value;
    else if (name == "--ecr")
        line.ecr = value;
    else if (name == "--operator")
        line.operatorNumber = value;
    else if (!line.values.emplace(name, value).second)
        throw UsageError(name + " is given twice");
}

void setWord(CommandLine& line, const std::string& word) {
    if (line.command.empty())
        line.command = word;
    else if (line.command == "help" && line.topic.empty())
        line.topic = word;
    else
        throw UsageError("unexpected argument: " + word);
}

} // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() < 2 || word[0] != '-') {
            setWord(line, word);
            continue;
        }
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (isFlag(name)) {
            if (equals != std::string::npos)
                throw UsageError(name + " takes no value");
            setFlag(line, name);
            continue;
        }
        if (name.rfind("--", 0) != 0 || name.size() == 2)
            throw UsageError("unknown option: " + word);
        if (equals != std::string::npos) {
            setValue(line, name, word.substr(equals + 1));
        } else if (i + 1 < argc) {
            setValue(line, name, argv[++i]);
        } else {
            throw UsageError(name + " needs a value");
        }
    }
    return line;
}

int32_t parseNumber(const std::string& option, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    const bool digitsOnly =
        !text.empty() && *end == '\0' && text.find_first_of(" \t") == std::string::npos;
    if (!digitsOnly || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        throw UsageError(option + " needs a whole number from -2147483648 to 2147483647, not \"" +
                         text + "\"");
    return static_cast<int32_t>(value);
}

} // namespace ruvcli
