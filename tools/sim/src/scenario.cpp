/*
 * Reads a scenario, one command a line, into the list of plans a terminal is to play. Commands
 * change the current block, which starts as a copy of the base plan, and "next" opens another.
 * Once all lines are read, each block is validated and added as often as its repeat says.
 * planSource() then deals out the plans one by one, from the start again if the scenario cycles.
 */
#include "ruvsim/scenario.hpp"

#include "ruvsim/terminal.hpp"

#include <array>
#include <charconv>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ruvsim {
namespace {

// A repeat beyond this is a typing error rather than a plan.
constexpr unsigned maxRepeat = 10000;

using Setter = void (*)(Reply&, std::string);

// The names a reply line may use, each with the member it sets. Values are stored unchecked here;
// validatePlan() looks at their widths later, so "amount=" counts as a set but empty amount and is
// refused there.
const std::array<std::pair<const char*, Setter>, 9> replyFields = {{
    {"terminal-id", [](Reply& r, std::string v) { r.terminalId = std::move(v); }},
    {"period", [](Reply& r, std::string v) { r.bookkeepingPeriod = std::move(v); }},
    {"auth-code", [](Reply& r, std::string v) { r.authorizationCode = std::move(v); }},
    {"rrn", [](Reply& r, std::string v) { r.retrievalReferenceNumber = std::move(v); }},
    {"cardholder", [](Reply& r, std::string v) { r.cardholder = std::move(v); }},
    {"ecr", [](Reply& r, std::string v) { r.ecrNumber = std::move(v); }},
    {"amount", [](Reply& r, std::string v) { r.amount = std::move(v); }},
    {"cashback", [](Reply& r, std::string v) { r.cashback = std::move(v); }},
    {"loyalty-premium", [](Reply& r, std::string v) { r.loyaltyPremium = std::move(v); }},
}};

// A carriage return counts as a blank, so files with CRLF line ends read the same.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into words at blanks; a double-quoted part keeps its blanks
// and loses its quotes. Throws std::invalid_argument for an open quote.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::string word;
        // A quote may open in the middle of a word: cardholder="A B" gives the one word
        // cardholder=A B.
        while (i < line.size() && !isBlank(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos)
                throw std::invalid_argument("a double quote is not closed");
            // With the quotes at 11 and 15, the three characters between them are taken.
            word += line.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        out.push_back(std::move(word));
    }
    return out;
}

void applyReply(Reply& reply, const std::vector<std::string>& args) {
    if (args.size() < 2)
        throw std::invalid_argument("reply needs NAME=VALUE");
    // The first word is the verb itself. A field named twice keeps its last value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Only the first equals sign splits, so a value may contain more of them. Without one,
        // name is the whole word and the check below refuses it.
        const std::size_t equals = args[i].find('=');
        const std::string name = args[i].substr(0, equals);
        const Setter* setter = nullptr;
        for (const auto& [field, set] : replyFields)
            if (name == field)
                setter = &set;
        if (equals == std::string::npos || !setter)
            throw std::invalid_argument("not a reply field: " + args[i]);
        (*setter)(reply, args[i].substr(equals + 1));
    }
}

unsigned readRepeat(const std::vector<std::string>& args) {
    unsigned count = 0;
    // A missing or surplus argument becomes an empty text, which gets the same error as a bad
    // count.
    const std::string& text = args.size() == 2 ? args[1] : std::string();
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, count);
    // A number too large for unsigned shows in ec, and trailing characters as in "3x" show in the
    // end position.
    if (text.empty() || ec != std::errc() || at != end || count == 0 || count > maxRepeat)
        throw std::invalid_argument("repeat needs a count from 1 to " + std::to_string(maxRepeat));
    return count;
}

// A block while it is being read; its plan may be invalid until the whole input has been taken in.
struct Block {
    Plan plan;
    unsigned repeat = 1;
    int line = 0; // where it starts, for its errors
};

} // namespace

Scenario readScenario(std::istream& in, const Plan& base) {
    Scenario scenario;
    // The first block needs no "next" before it, so an input without commands still gives one
    // plan, the base itself.
    std::vector<Block> blocks{{base, 1, 1}};
    bool repeatGiven = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        try {
            const auto args = words(line);
            if (args.empty() || args[0][0] == '#')
                continue;
            const std::string& verb = args[0];
            // Looked up anew for each line, as adding a block can move the others in memory.
            Block& block = blocks.back();
            if (verb == "reply") {
                applyReply(block.plan.reply, args);
            } else if (verb == "fault" && args.size() == 2) {
                const auto fault = parseFault(args[1]);
                if (!fault)
                    throw std::invalid_argument("not a fault: " + args[1]);
                block.plan.faults.push_back(*fault);
            } else if (verb == "repeat") {
                // A flag of its own, because a repeat of 1 cannot be told from the default.
                if (repeatGiven)
                    throw std::invalid_argument("the block has its repeat already");
                block.repeat = readRepeat(args);
                repeatGiven = true;
            } else if (verb == "next" && args.size() == 1) {
                // The new block copies base, not the block before it, and begins on the line after
                // "next".
                blocks.push_back({base, 1, number + 1});
                repeatGiven = false;
            } else if (verb == "cycle" && args.size() == 1) {
                scenario.cycle = true;
            } else {
                // Also reached by fault, next and cycle with the wrong number of words.
                throw std::invalid_argument("not reply, fault, repeat, next or cycle: " + line);
            }
        } catch (const std::invalid_argument& e) {
            // The helpers throw without knowing where they are; the line number is added here for
            // all of them.
            throw std::invalid_argument("line " + std::to_string(number) + ": " + e.what());
        }
    }
    for (const Block& block : blocks) {
        try {
            validatePlan(block.plan);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("the block from line " + std::to_string(block.line) + ": " +
                                        e.what());
        }
        scenario.plans.insert(scenario.plans.end(), block.repeat, block.plan);
    }
    return scenario;
}

std::function<std::optional<Plan>()> planSource(Scenario scenario) {
    // std::function copies what it holds, so the position is shared through a pointer: copies of
    // the source go on from one another instead of each starting at the first plan.
    auto state = std::make_shared<std::pair<Scenario, std::size_t>>(std::move(scenario), 0);
    return [state]() -> std::optional<Plan> {
        auto& [played, next] = *state;
        if (next == played.plans.size() && played.cycle)
            next = 0;
        // Checked again after the wrap, so a cycling scenario without plans ends here too instead
        // of reading past the list.
        if (next == played.plans.size())
            return std::nullopt;
        return played.plans[next++];
    };
}

} // namespace ruvsim
