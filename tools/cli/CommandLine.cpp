/*
 * Turns the program's arguments into a CommandLine and option texts into bounded numbers.
 * parseCommandLine takes the words from left to right and hands each to setFlag, setValue or
 * setWord, which fill the one record being built. The options that take a value come partly from
 * the operations() table, so a number added to an operation there is accepted here as well. Values
 * stay text until parseNumber is called with a range. Bad input leaves by a thrown UsageError, so
 * no half-filled record is returned.
 */
#include "CommandLine.h"

#include "Operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

namespace ruvcli {
namespace {

// A flag added here needs its own branch in setFlag, whose last branch turns all other names into
// help.
const char* const flags[] = {"--json", "--show-cardholder", "--trace", "--help", "-h"};
const char* const globalValues[] = {"--port", "--ecr", "--operator"};

bool isFlag(const std::string& name) {
    return std::find(std::begin(flags), std::end(flags), name) != std::end(flags);
}

// Every option that takes a value: the global ones and the numbers of the
// operations.
std::vector<std::string> valueOptions() {
    // Operations may share an option, so a name is added only if it is not yet in the list.
    std::vector<std::string> names(std::begin(globalValues), std::end(globalValues));
    for (const auto& operation : operations())
        for (const auto& number : operation.numbers)
            if (std::find(names.begin(), names.end(), number.option) == names.end())
                names.emplace_back(number.option);
    return names;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn
// one word into the other.
std::size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b; row
    // and column 0 stand for the empty word.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours count as one edit, not two: "--prot" is 1 away from "--port".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

UsageError unknownOption(const std::string& name) {
    std::vector<std::string> known = valueOptions();
    known.insert(known.end(), std::begin(flags), std::end(flags));
    std::string closest;
    std::size_t best = 0;
    for (const auto& option : known) {
        const std::size_t edits = distance(name, option);
        // The first option is taken whatever its distance; on a tie the earlier one stays.
        if (closest.empty() || edits < best) {
            closest = option;
            best = edits;
        }
    }
    // Further off than a third of the word is a different word, not a typo.
    if (best > std::max<std::size_t>(2, name.size() / 3))
        return UsageError("unknown option " + name);
    // The dashes count towards the length: a name of up to 8 characters may be 2 edits off, one of
    // 12 may be 4.
    return UsageError("unknown option " + name + "; did you mean " + closest + "?");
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

// A repeated global option overwrites the earlier value, while emplace refuses a second value for
// an operation's option.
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

// A second word is accepted only after "help", as its topic.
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
    const std::vector<std::string> takesValue = valueOptions();
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The length test comes first, so word[0] is a real character; a lone "-" counts as a
        // plain word.
        if (word.size() < 2 || word[0] != '-') {
            setWord(line, word);
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them. Without one, substr
        // takes the whole word.
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (isFlag(name)) {
            if (equals != std::string::npos)
                throw UsageError(name + " takes no value");
            setFlag(line, name);
            continue;
        }
        if (std::find(takesValue.begin(), takesValue.end(), name) == takesValue.end())
            throw unknownOption(name);
        if (equals != std::string::npos) {
            setValue(line, name, word.substr(equals + 1));
            continue;
        }
        // A negative number is a value; another option is not: the value
        // was left out.
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        // An empty argument also makes `next` empty but is a valid value, so the index decides
        // whether one is missing.
        if (i + 1 >= argc || next.rfind("--", 0) == 0)
            throw UsageError(name + " needs a value" +
                             (next.empty() ? std::string() : ", but " + next + " follows it"));
        setValue(line, name, next);
        // Skips the value, which would otherwise be read again as a word or an option.
        ++i;
    }
    return line;
}

int32_t parseNumber(const std::string& option, const std::string& text, int32_t minimum,
                    int32_t maximum) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // strtoll skips leading blanks and reads an empty text as 0, hence the two extra tests. A sign
    // passes; the range decides on it.
    const bool digitsOnly =
        !text.empty() && *end == '\0' && text.find_first_of(" \t") == std::string::npos;
    if (!digitsOnly || errno == ERANGE || value < minimum || value > maximum) {
        // Amounts, the numbers without an upper bound of their own, are in
        // the currency's smallest unit: 12.50 is 1250.
        const bool fraction = maximum == std::numeric_limits<int32_t>::max() &&
                              text.find_first_of(".,") != std::string::npos;
        throw UsageError(option + " needs a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not \"" + text + "\"" +
                         (fraction ? " (amounts are in cents: 12.50 is 1250)" : ""));
    }
    // The range check was made in long long, so the cast loses nothing; 3000000000 has already
    // been refused.
    return static_cast<int32_t>(value);
}

} // namespace ruvcli
