#include "arguments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// The host's numbers reach the line right-aligned in their width, filled
// with '0' on the left, as the library formats them.
std::string number(std::string_view text, std::size_t width) {
    unsigned value = 0;
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer is compared too: "12a" parses as 12 but is refused. A minus sign, a leading
    // space or a value too large for unsigned fails through ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a number: " + std::string(text));
    // Formatting the parsed value again drops any zeros the user typed: "007" with width 2 becomes
    // 7 and then "07", and "1" with width 4 becomes "0001".
    std::string digits = std::to_string(value);
    // The comparison comes before the subtraction because both sizes are unsigned: a negative
    // difference would wrap round to a huge count of zeros.
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// The options that change what the terminal replies.
constexpr std::array<std::string_view, 9> replyOptions = {
    "--terminal-id", "--period",   "--auth-code",       "--rrn", "--cardholder", "--reply-ecr",
    "--amount",      "--cashback", "--loyalty-premium",
};

// One table row. takesValue tells the parser whether to consume the following word; when it is
// false, apply receives an empty view and ignores it.
struct Option {
    const char* name;
    bool takesValue;
    std::function<void(Arguments&, std::string_view)> apply;
};

const std::vector<Option>& options() {
    using A = Arguments;
    using V = std::string_view;
    // Built on the first call and kept until the program ends, so the parser may hold a pointer to
    // an entry. Most entries overwrite a single field, so when an option is repeated the last
    // value stands.
    static const std::vector<Option> table = {
        {"--pty", false, [](A& a, V) { a.line = A::Line::Pty; }},
        {"--device", true,
         [](A& a, V v) {
             a.line = A::Line::Device;
             a.device = v;
         }},
        {"--relay", true,
         [](A& a, V v) {
             // Relay keeps its path in the same field as --device, and the line value tells the
             // two apart. The three line options overwrite one another's choice: "--pty --relay X"
             // ends as Relay.
             a.line = A::Line::Relay;
             a.device = v;
         }},
        {"--scenario", true, [](A& a, V v) { a.scenario = v; }},
        {"--replay", true, [](A& a, V v) { a.replay = v; }},
        {"--keep-timing", false, [](A& a, V) { a.keepTiming = true; }},
        {"--trace", false, [](A& a, V) { a.trace = true; }},
        {"--show-cardholder", false, [](A& a, V) { a.showCardholder = true; }},
        {"--record", true, [](A& a, V v) { a.record = v; }},
        {"--ecr", true, [](A& a, V v) { a.options.ecrNumber = number(v, 2); }},
        {"--operator", true, [](A& a, V v) { a.options.operatorNumber = number(v, 4); }},
        {"--line-rate", false, [](A& a, V) { a.options.lineRate = true; }},
        {"--until-signal", false, [](A& a, V) { a.untilSignal = true; }},
        {"--terminal-id", true, [](A& a, V v) { a.options.defaults.reply.terminalId = v; }},
        {"--period", true, [](A& a, V v) { a.options.defaults.reply.bookkeepingPeriod = v; }},
        {"--auth-code", true, [](A& a, V v) { a.options.defaults.reply.authorizationCode = v; }},
        {"--rrn", true, [](A& a, V v) { a.options.defaults.reply.retrievalReferenceNumber = v; }},
        {"--cardholder", true, [](A& a, V v) { a.options.defaults.reply.cardholder = v; }},
        {"--reply-ecr", true,
         [](A& a, V v) { a.options.defaults.reply.ecrNumber = std::string(v); }},
        {"--amount", true, [](A& a, V v) { a.options.defaults.reply.amount = std::string(v); }},
        {"--cashback", true, [](A& a, V v) { a.options.defaults.reply.cashback = std::string(v); }},
        {"--loyalty-premium", true,
         [](A& a, V v) { a.options.defaults.reply.loyaltyPremium = std::string(v); }},
        {"--fault", true,
         [](A& a, V v) {
             const auto fault = ruvsim::parseFault(v);
             if (!fault)
                 throw std::invalid_argument("not a fault: " + std::string(v));
             // Faults are appended, so repeated --fault options add up in the order given.
             a.options.defaults.faults.push_back(*fault);
         }},
        {"--help", false, [](A& a, V) { a.help = true; }},
    };
    return table;
}

} // namespace

Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const Option* option = nullptr;
        // Names must match in full: neither abbreviations nor the "--name=value" form are
        // recognised.
        for (const auto& candidate : options())
            if (word == candidate.name)
                option = &candidate;
        if (!option)
            throw std::invalid_argument("unknown option: " + std::string(word));
        const std::string_view name = option->name;
        // Once set, planned stays set. It notes that a reply field or fault was given at all,
        // which the stored values could not show if the user typed a default. --ecr, --operator
        // and --line-rate do not count, although they also write into options.
        arguments.planned =
            arguments.planned || name == "--fault" ||
            std::find(replyOptions.begin(), replyOptions.end(), name) != replyOptions.end();
        std::string_view value;
        if (option->takesValue) {
            // Stepping i here consumes the value, so the loop does not take it for an option. The
            // next word is used whatever it looks like: "--record --trace" records to a file named
            // "--trace".
            if (++i == argc)
                throw std::invalid_argument(std::string(option->name) + " needs a value");
            value = argv[i];
        }
        option->apply(arguments, value);
    }
    // Returning before the checks lets --help work without a line option. Every word has been
    // parsed by then, so an unknown option still throws even beside --help.
    if (arguments.help)
        return arguments;
    if (arguments.line == Arguments::Line::Unset)
        throw std::invalid_argument("give --pty, --device PATH or --relay DEVICE");
    const bool relay = arguments.line == Arguments::Line::Relay;
    // --keep-timing is not named here, but a relay cannot have it either: with --replay this check
    // throws, and without --replay the last one does.
    if (relay && (arguments.planned || !arguments.scenario.empty() || !arguments.replay.empty() ||
                  arguments.options.lineRate))
        throw std::invalid_argument("--relay passes a real terminal's bytes: it takes no reply "
                                    "fields, faults, --scenario, --replay or --line-rate");
    // --line-rate is left out of this condition, so it may be combined with --replay.
    if (!arguments.replay.empty() && (arguments.planned || !arguments.scenario.empty()))
        throw std::invalid_argument("--replay plays the recorded bytes: it takes no reply fields, "
                                    "faults or --scenario");
    if (arguments.keepTiming && arguments.replay.empty())
        throw std::invalid_argument("--keep-timing belongs to --replay");
    return arguments;
}

const char* usage() {
    return R"(usage: ruvpos-sim (--pty | --device PATH) [options] [--until-signal]
       ruvpos-sim (--pty | --device PATH) --replay FILE [--keep-timing] [options]
       ruvpos-sim --relay DEVICE [--trace] [--record FILE] [--show-cardholder]
                  [--until-signal]

Plays a card-payment terminal for the RuvPosInterface library, replays a
recorded one, or relays between a cash register and a real terminal.

  --pty                 (Linux) create a pseudo-terminal and print its path
  --device PATH         serve on a serial device, set to 1200 baud, 7E2
                        (/dev/ttyUSB0; on Windows a COM port, such as one end
                        of a null-modem pair: COM11)
  --relay DEVICE        (Linux) create a pseudo-terminal for the cash
                        register, print its path, and pass every byte to and
                        from the real terminal on DEVICE (set to 1200 7E2)
  --trace               print every frame and byte on the line, decoded, to
                        standard output; frames are cut as the library reads
                        them, and a frame that is not sound shows its digits
                        as *, as does a single byte that is a digit
  --show-cardholder     keep the card-holder data whole in the trace and the
                        recording; it is masked but for its count and last
                        four characters
  --record FILE         write the timestamped bytes of both directions, with
                        what the trace hides written as * (or as 1, where a
                        replay needs a digit)
  --scenario FILE       the replies and faults of each dialogue, from a
                        scenario file (see tools/sim/scenarios/README.md);
                        reply fields and faults given here are its base
  --replay FILE         answer the library with the terminal's bytes of a
                        recording made with --record
  --keep-timing         with --replay: keep the recorded pauses
  --ecr N               ECR number the library sends (default 1)
  --operator N          operator number the library sends (default 1)
  --line-rate           pace bytes as a 1200 baud 7E2 line does
  --until-signal        serve until SIGINT or SIGTERM (Ctrl-C) only; without
                        it the end of standard input stops it too when that
                        is a terminal (Ctrl-D) or a pipe (its writer closed
                        it); from /dev/null or a file it serves on
Reply fields (each of its exact width):
  --terminal-id TEXT (8)  --period TEXT (6)  --auth-code TEXT (6)
  --rrn TEXT (15)         --cardholder TEXT (0 to 99; the count is added)
  --reply-ecr TEXT (2)    --amount, --cashback, --loyalty-premium TEXT (12)
                        (ECR number and amounts echo the library by default)
Faults, in every dialogue; may be repeated:
  --fault POINT:KIND    POINT: approval (the answer to '1'), request (the
                        '3' frame), answer (the answer to the amount message),
                        reply (the reply frame)
    at approval, answer:  nak | bytes:HEX
    at request, reply:    abort:CODE[:ECR] | type:CHAR | check |
                          field:NAME:TEXT | count:TEXT | insert:OFFSET:HEX |
                          cut:N (N bytes, then hang up) | start:HEX
    anywhere:             silence | delay:MS (the right thing, MS ms late)
  --help
Each dialogue is summed up on standard error, with what the library did wrong.
)";
}
