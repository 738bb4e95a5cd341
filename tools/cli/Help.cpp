/*
 * Builds the help pages as strings and prints nothing itself. The general page and each
 * operation's page are generated from the table behind operations(), so a row added there appears
 * in both without a change here. The other subcommands have their text written out by hand, which
 * has to be kept in step with the code it describes. commandHelp chooses between the two kinds of
 * page.
 */
#include "Help.h"

#include "Operations.h"

#include <limits>

namespace ruvcli {
namespace {

const char* const globalOptions = R"(Options of every subcommand:
  --port DEVICE       the terminal's serial device (COM3, /dev/ttyUSB0)
  --ecr N             this cash register's number, 1 to 98 (default 1)
  --operator N        the operator's number, 0 to 9999 (default 1)
  --json              one JSON object on standard output, for scripts
  --show-cardholder   show the card-holder data whole, not masked
  --trace             print every frame of the dialogue decoded, with its time:
                      on Linux through a relay to --port, on Windows from the
                      library's own trace (RUVPOS_TRACE)
)";

std::string padded(const std::string& text, std::size_t width) {
    // At least one space is added even when the text fills the width, so a long name shifts its
    // column instead of running into the next. "close-period" has 12 characters and gets 2 spaces
    // at width 14. Testing the size first also keeps the unsigned subtraction from wrapping round.
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

std::string operationHelp(const Operation& operation) {
    std::string usage = "usage: ruvpos " + std::string(operation.command) + " --port DEVICE";
    // The options follow the order of the row's numbers, so "three" gives "usage: ruvpos three
    // --port DEVICE --amount N --cashback N".
    for (const auto& number : operation.numbers)
        usage += std::string(" ") + number.option + " N";
    std::string text = usage + "\n\nCalls " + operation.function + " (operation code '" +
                       operation.code + "'): " + operation.summary + ".\n";
    if (!operation.numbers.empty()) {
        text += "\nNumbers, sent as decimal text right-aligned in their width, '0' on the left:\n";
        for (const auto& number : operation.numbers) {
            // The largest int32_t stands for "no upper limit" here: an amount reads "0 or more",
            // while the loyalty scheme reads "0 to 999999".
            const std::string range =
                number.maximum == std::numeric_limits<int32_t>::max()
                    ? std::to_string(number.minimum) + " or more"
                    : std::to_string(number.minimum) + " to " + std::to_string(number.maximum);
            text += "  " + padded(std::string(number.option) + " N", 22) + range + "; " +
                    number.entry + ", " + std::to_string(number.width) + " characters";
            // An empty note leaves out the parentheses. The pointer is read without a check, so a
            // row without a note needs "" and not a null pointer.
            if (*number.note != '\0')
                text += std::string(" (") + number.note + ")";
            text += "\n";
        }
    }
    text += "\nReply, the fields in the order the library passes them:\n";
    // Width 0 marks a field that carries its own length, such as CardholderId; TerminalId, with
    // width 8, reads "8 characters".
    for (const auto& field : operation.reply)
        text += "  " + padded(field.name, 26) +
                (field.width == 0 ? std::string("2-digit count, then that many characters")
                                  : std::to_string(field.width) + " characters") +
                "\n";
    return text;
}

} // namespace

std::string overview() {
    std::string text = R"(usage: ruvpos SUBCOMMAND [options]

Drives a card-payment terminal through the RuvPosInterface library, as a
cash register does, and shows the terminal's reply.

Operations:
)";
    for (const auto& operation : operations())
        text += "  " + padded(operation.command, 14) + padded(operation.function, 15) +
                operation.summary + "\n";
    text += R"(
Other subcommands:
  test          testConnection: the port opens with the line settings
  ports         the serial devices present
  demo          a payment and a period closing with a simulated terminal
  help SUBCOMMAND   the subcommand's numbers and the fields of its reply

)";
    text += globalOptions;
    text += R"(
Exit status: 0 on success, 1 when the operation failed (the library's text
on standard error, then the cause when the port did not open), 2 on bad
usage, 130 or 143 when interrupted by SIGINT or SIGTERM in a dialogue.
)";
    return text;
}

std::string commandHelp(const std::string& command) {
    // The table is searched before the names below, so an operation called "test", "ports" or
    // "demo" would hide the page written for that name.
    if (const Operation* operation = findOperation(command))
        return operationHelp(*operation) + "\n" + globalOptions;
    if (command == "test")
        return std::string(R"(usage: ruvpos test --port DEVICE

Calls testConnection: opens the port with 1200 baud, 7 data bits, even
parity and 2 stop bits, and closes it again. Nothing is sent to the
terminal. No reply fields.

)") + globalOptions;
    if (command == "ports")
        return R"(usage: ruvpos ports [--json]

Lists the serial devices present: on Linux the names in /dev/serial/by-id
with the devices they lead to, then ttyS*, ttyUSB* and ttyACM*; on Windows
every COM port the system knows, also those that exist only as a DOS device
name.
)";
    if (command == "demo")
        return R"(usage: ruvpos demo [--ecr N] [--operator N] [--show-cardholder]

Starts a simulated terminal on a pseudo-terminal, runs a payment (functionOne,
amount 1500) and a period closing (functionC) through the library, and shows
every frame on the line decoded, with its time, and each result. Needs no
hardware; Linux only.
)";
    return {};
}

} // namespace ruvcli
