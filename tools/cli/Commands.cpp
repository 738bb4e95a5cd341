/*
 * Turns the parsed command line into one run of a subcommand and its exit status. runCommand picks
 * the handler; for an operation the handler checks options and port, opens the library with
 * runInit, runs the dialogue, calls deinitlibrary and then prints the result. Wrong usage leaves
 * as a UsageError before the library is opened, while a failure that the library reports goes
 * through reportFailure and ends as status 1. Each handler chooses between JSON and text by
 * itself.
 */
#include "Commands.h"

#include "Demo.h"
#include "Encoding.h"
#include "Help.h"
#include "Interrupt.h"
#include "LiveTrace.h"
#include "PortProbe.h"
#include "Ports.h"
#include "TextCatalogue.h"

#include <cstdio>
#include <functional>

namespace ruvcli {
namespace {

void rejectOptions(const CommandLine& line) {
    if (!line.values.empty())
        throw UsageError(line.command + " takes no " + line.values.begin()->first);
}

std::string requirePort(const CommandLine& line) {
    // An empty --port counts as a missing one.
    if (!line.port || line.port->empty())
        throw UsageError(line.command + " needs --port DEVICE (ruvpos ports lists them)");
    return *line.port;
}

// Checks the whole command line before the library is touched, so that a
// usage error never leaves a half-run dialogue behind.
std::vector<int32_t> numbersOf(const Operation& operation, const CommandLine& line) {
    std::vector<int32_t> numbers;
    // The result follows the order of operation.numbers, not the order typed. The vector carries
    // no names, so position is all that ties a value to its option.
    for (const auto& number : operation.numbers) {
        const auto value = line.values.find(number.option);
        if (value == line.values.end())
            throw UsageError(line.command + " needs " + number.option + " N");
        numbers.push_back(
            parseNumber(number.option, value->second, number.minimum, number.maximum));
    }
    // Runs after the search for missing options, so a misspelt required option is reported as the
    // missing one: with --amont for --amount the error is "needs --amount N".
    for (const auto& given : line.values) {
        bool known = false;
        for (const auto& number : operation.numbers)
            known = known || given.first == number.option;
        if (!known)
            throw UsageError(line.command + " takes no " + given.first);
    }
    return numbers;
}

// A failure of `function`: its text on standard error and, for scripts,
// as JSON on standard output with what it means for the money; when the
// port did not open, what stood in the way on the line after it. `ecr` is
// the number given to initlibrary. Returns the exit status 1.
int reportFailure(const char* function, const std::string& text, std::int32_t ecr, bool json,
                  const std::string& port) {
    // The port is examined only when the text is exactly portOpenFailedText. For other failures
    // cause stays empty, and both the second line and the JSON member drop out.
    const std::string cause = text == portOpenFailedText ? portProblem(port) : std::string();
    print(stderr, "ruvpos: %s failed: %s\n", function, shown(text).c_str());
    if (!cause.empty())
        print(stderr, "ruvpos: %s\n", shown(cause).c_str());
    if (json) {
        const Verdict verdict = judge(function, toUtf8(text), ecr);
        // Optional members bring their own leading comma, so an empty one leaves the object well
        // formed.
        const std::string code = verdict.responseCode.empty()
                                     ? ""
                                     : ", \"responseCode\": " + jsonString(verdict.responseCode);
        print(stdout, "{\"function\": %s, \"ok\": false, \"error\": %s, \"outcome\": %s%s%s}\n",
              jsonString(function).c_str(), jsonString(text).c_str(),
              jsonString(verdict.outcome).c_str(), code.c_str(),
              cause.empty() ? "" : (", \"cause\": " + jsonString(cause)).c_str());
    }
    return 1;
}

// `members` is either empty or starts with ", ", because it is placed directly after "ok": true.
void printJson(const char* function, const std::string& members) {
    print(stdout, "{\"function\": %s, \"ok\": true%s}\n", jsonString(function).c_str(),
          members.c_str());
}

// `dialogueOver` is called once the library is done with the line, before
// anything is shown.
int runOperationCommand(const Operation& operation, const CommandLine& line,
                        const std::function<void()>& dialogueOver = {}) {
    // Numbers, port, register and operator are all checked before or while runInit's arguments are
    // built, so a UsageError cannot leave the library open.
    const std::vector<int32_t> numbers = numbersOf(operation, line);
    const std::string port = requirePort(line);
    const std::int32_t ecr = ecrNumber(line);
    const Outcome init = runInit(port, ecr, operatorNumber(line));
    if (!init.ok)
        return reportFailure("initlibrary", init.error, ecr, line.json, port);
    Outcome outcome;
    {
        // The block ends the interrupt's lifetime before deinitlibrary runs; outcome is declared
        // outside it to outlive the block.
        const DialogueInterrupt interrupt(operation.function, port, line.json);
        outcome = runOperation(operation, numbers);
    }
    // Comes before the outcome is looked at, so that a failed operation closes the library too.
    deinitlibrary();
    // Empty when the operation runs without --trace, and calling an empty std::function would
    // throw.
    if (dialogueOver)
        dialogueOver();
    if (!outcome.ok)
        return reportFailure(operation.function, outcome.error, ecr, line.json, port);

    // Masking happens here, ahead of the choice of format, so it holds for JSON as well as for the
    // table.
    const auto rows = replyRows(operation, outcome.texts, line.showCardholder);
    if (line.json) {
        printJson(operation.function, ", \"reply\": " + jsonObject(rows));
    } else {
        std::vector<Row> table;
        for (const auto& [name, value] : rows)
            table.emplace_back(name, shown(value));
        printTable(stdout, table);
    }
    return 0;
}

// Opens and closes the library as an operation does, but with runTestConnection in place of a
// dialogue and without reply rows.
int runTest(const CommandLine& line) {
    rejectOptions(line);
    const std::string port = requirePort(line);
    const std::int32_t ecr = ecrNumber(line);
    const Outcome init = runInit(port, ecr, operatorNumber(line));
    if (!init.ok)
        return reportFailure("initlibrary", init.error, ecr, line.json, port);
    const Outcome outcome = runTestConnection();
    deinitlibrary();
    if (!outcome.ok)
        return reportFailure("testConnection", outcome.error, ecr, line.json, port);
    if (line.json)
        printJson("testConnection", "");
    else
        print(stdout, "%s opens with 1200 baud, 7 data bits, even parity, 2 stop bits\n",
              shown(port).c_str());
    return 0;
}

// Works without the library and needs no --port. Finding no device is still a success: JSON gives
// an empty list and the status is 0.
int runPorts(const CommandLine& line) {
    rejectOptions(line);
    const auto ports = serialPorts();
    if (line.json) {
        std::string list;
        for (const auto& port : ports)
            list += std::string(list.empty() ? "" : ", ") +
                    jsonObject({{"device", port.device}, {"target", port.target}});
        print(stdout, "{\"ports\": [%s]}\n", list.c_str());
        return 0;
    }
    std::vector<Row> rows;
    for (const auto& port : ports)
        rows.emplace_back(port.device, port.target.empty() ? "" : "-> " + port.target);
    if (rows.empty())
        print(stdout, "no serial device found\n");
    printTable(stdout, rows);
    return 0;
}

// An empty topic means the general help. An empty text from commandHelp marks an unknown name,
// which also catches an unknown subcommand followed by the help option.
int printHelp(const std::string& topic) {
    const std::string text = topic.empty() ? overview() : commandHelp(topic);
    if (text.empty())
        throw UsageError("no subcommand " + topic);
    writeText(stdout, text);
    return 0;
}

// The default of 1 skips the range check, so it has to lie within the limits of each caller, as it
// does in 1 to 98 and 0 to 9999.
int32_t numberOr(const std::optional<std::string>& text, const char* option, int32_t minimum,
                 int32_t maximum) {
    return text ? parseNumber(option, *text, minimum, maximum) : 1;
}

} // namespace

int32_t ecrNumber(const CommandLine& line) {
    // The numbers that the library's messages accept as a register's.
    return numberOr(line.ecr, "--ecr", 1, 98);
}

int32_t operatorNumber(const CommandLine& line) {
    return numberOr(line.operatorNumber, "--operator", 0, 9999);
}

std::vector<Row> replyRows(const Operation& operation, const std::vector<std::string>& texts,
                           bool showCardholder) {
    std::vector<Row> rows;
    // Stops at the shorter list: three reply fields with two texts give two rows, and texts beyond
    // the known fields are dropped.
    for (std::size_t i = 0; i < operation.reply.size() && i < texts.size(); ++i) {
        // A width of 0 is what marks the card-holder field; texts of fields with another width
        // pass unmasked.
        const ReplyField& field = operation.reply[i];
        rows.emplace_back(field.name,
                          field.width == 0 ? cardholderText(texts[i], showCardholder) : texts[i]);
    }
    return rows;
}

int runCommand(const CommandLine& line, char** argv) {
    // Tested first because "help" is not an operation and takes its subject from line.topic.
    if (line.command == "help")
        return printHelp(line.topic);
    if (line.command.empty()) {
        if (line.help)
            return printHelp({});
        throw UsageError("no subcommand given");
    }
    // Precedes the checks of options and port, so help on an operation works without its required
    // arguments.
    if (line.help)
        return printHelp(line.command);
    // Null for test, ports and demo as well as for unknown names, which is why those are compared
    // by name further down.
    const Operation* operation = findOperation(line.command);
    if (line.trace && !operation)
        throw UsageError("--trace belongs to the operations, not to " + line.command);
    // The callback runs the operation with the command line handed to it, not with `line`, and
    // passes `over` on as dialogueOver.
    if (operation && line.trace)
        return runTraced(line, argv, [operation](const CommandLine& relayed, const auto& over) {
            return runOperationCommand(*operation, relayed, over);
        });
    if (operation)
        return runOperationCommand(*operation, line);
    if (line.command == "test")
        return runTest(line);
    if (line.command == "ports")
        return runPorts(line);
    if (line.command == "demo")
        return runDemo(line, argv);
    throw UsageError("no subcommand " + line.command);
}

} // namespace ruvcli
