// The library's operations as ruvpos offers them: one subcommand each, with
// the numbers the host passes and the fields of the reply that comes back.
#ifndef RUVPOS_CLI_OPERATIONS_H
#define RUVPOS_CLI_OPERATIONS_H

#include <RuvPosInterface.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ruvcli {

// A number of the host, sent as decimal text right-aligned in `width`.
// ruvpos accepts only the numbers that fit their entry and mean something to
// the terminal, so that a wrong one is refused before the dialogue begins,
// not halfway through it.
struct NumberOption {
    const char* option; // "--amount"
    const char* entry;  // "AMount", the entry of the amount message it feeds
    int width;
    const char* note; // said in the help, may be empty
    int32_t minimum;
    int32_t maximum;
};

// A reply field; width 0 marks the card-holder text, its 2-digit count first.
struct ReplyField {
    const char* name;
    int width;
};

using OperationCall = int32_t (*)(void* context, const std::vector<int32_t>& numbers,
                                  ResultCallback onResult, ErrorCallback onError);

struct Operation {
    const char* command;  // "eight"
    const char* function; // "functionEight"
    char code;            // the operation code on the line
    const char* summary;
    std::vector<NumberOption> numbers; // in the order the function takes them
    std::vector<ReplyField> reply;     // in the order onResult receives them
    OperationCall call;
};

const std::vector<Operation>& operations();
// Null for a command that is not an operation.
const Operation* findOperation(const std::string& command);
// The operation of the library's function ("functionEight") in `table`;
// null for a name that is none.
const Operation* findFunction(const std::string& function,
                              const std::vector<Operation>& table = operations());

// What one call of the library produced: the reply's texts or the error text.
struct Outcome {
    bool ok = false;
    std::vector<std::string> texts;
    std::string error;
};

// Runs the operation on the library's current state, which initlibrary set.
Outcome runOperation(const Operation& operation, const std::vector<int32_t>& numbers);
Outcome runInit(const std::string& port, int32_t ecr, int32_t operatorNumber);
Outcome runTestConnection();

} // namespace ruvcli

#endif
