#ifndef RUVPOS_TESTS_OPERATIONS_H
#define RUVPOS_TESTS_OPERATIONS_H

#include "Calls.h"
#include "HostLibrary.h"

#include <functional>
#include <string>
#include <vector>

// One exported operation, called with the standard numbers (amount 1500,
// cashback 500, loyalty premium 25, loyalty scheme 7), and what its
// dialogue must carry for ECR number 01 and operator 0001.
struct Operation {
    const char* name;
    char request;  // type of the amount message or closing request
    char reply;    // type of the terminal's reply
    int textCount; // texts passed to onResult
    std::function<int(HostLibrary&, Recorder&)> call;
    std::string requestPayload;          // the library's third frame
    std::vector<std::string> replyTexts; // for the simulator's default reply
};

// The twelve operations: functionOne to functionB and functionC.
const std::vector<Operation>& operations();

// An operation by its exported name.
const Operation& operation(const std::string& name);

// Runs an operation and records its callbacks.
Call run(const Operation& op);

// The type text of the class that parses a reply type, "class
// Authorisation5 *" for '5'.
std::string replyClass(char replyType);

// The class whose setters build an amount message type: '4' and '6' are
// both SendAmount6.
std::string requestClass(char requestType);

#endif
