// The table of what each operation sends and returns, on the operations'
// reference page (docs/reference/operations.md), made from the message
// layouts that the library builds and cuts its frames by, so that the table
// cannot drift from them.
//
//   operations-readme FILE            fails when FILE's table differs
//   operations-readme --write FILE    rewrites the table
#include "MessageLayouts.h"
#include "Validators.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using ruvpos::Field;
using ruvpos::Layout;

const std::string begin = "<!-- operations table: made from src/codec/MessageLayouts.h by "
                          "operations-readme -->\n";
const std::string end = "<!-- end of the operations table -->\n";

// Which exports send which amount message, and the reply each is owed.
struct Operation {
    const char* functions;
    const char* codes;
    char sentType;
    Layout sent;
    char replyType;
    Layout reply;
};

namespace layouts = ruvpos::layouts;
const Operation operations[] = {
    {"`functionOne` `functionTwo` `functionFour` `functionFive`", "`1` `2` `4` `5`", '4',
     layouts::amount4, '5', layouts::reply5},
    {"`functionThree` `functionSix`", "`3` `6`", '6', layouts::amount6, '7', layouts::reply7},
    {"`functionSeven`", "`7`", '8', layouts::amount8, '9', layouts::reply9},
    {"`functionEight`", "`8`", 'A', layouts::amountA, 'B', layouts::replyB},
    {"`functionNine`", "`9`", 'C', layouts::amountC, 'D', layouts::replyD},
    {"`functionA`", "`A`", 'E', layouts::amountE, 'F', layouts::replyD},
    {"`functionB`", "`B`", 'G', layouts::amountG, 'H', layouts::reply5},
    {"`functionC`", "`C`", 'I', layouts::closingI, 'J', layouts::closingJ},
};

// An entry's name as the library's own width refusal gives it
// ("<Entry> have wrong length!"): no entry takes an empty value.
std::string nameOf(Field field) {
    const std::string suffix = " have wrong length!";
    try {
        ruvpos::validateField(field, "");
    } catch (const std::exception& refusal) {
        const std::string text = refusal.what();
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return text.substr(0, text.size() - suffix.size());
    }
    throw std::logic_error("no width refusal names entry " +
                           std::to_string(ruvpos::indexOf(field)));
}

std::string widthOf(Field field) {
    return field == Field::CardholderId ? std::string("2 + count")
                                        : std::to_string(ruvpos::fieldWidth(field));
}

std::string cell(char type, Layout layout) {
    std::string out = std::string("`") + type + "`:";
    const char* separator = " ";
    for (const Field field : layout) {
        out += separator + nameOf(field) + " (" + widthOf(field) + ")";
        separator = ", ";
    }
    return out;
}

std::string table() {
    std::string out = begin;
    out += "\n| function | code | the library sends | the terminal's reply, to `onResult` |\n"
           "|---|---|---|---|\n";
    for (const Operation& operation : operations)
        out += std::string("| ") + operation.functions + " | " + operation.codes + " | " +
               cell(operation.sentType, operation.sent) + " | " +
               cell(operation.replyType, operation.reply) + " |\n";
    return out + "\n" + end;
}

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

int usage() {
    std::cerr << "usage: operations-readme [--write] FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::string(argv[1]) == "--write";
    if (argc != (write ? 3 : 2))
        return usage();
    const char* path = argv[argc - 1];
    const std::string text = read(path);
    const std::size_t from = text.find(begin);
    std::size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::cerr << path << " has no operations table (" << begin.substr(0, 26) << "... "
                  << end.substr(0, 26) << "...)\n";
        return 1;
    }
    to += end.size();
    std::string expected = text;
    expected.replace(from, to - from, table());
    if (expected == text)
        return 0;
    if (!write) {
        std::cerr << path << " differs from what src/codec/MessageLayouts.h makes; rewrite it "
                  << "with operations-readme --write " << path << ". Expected:\n"
                  << table();
        return 1;
    }
    std::ofstream(path, std::ios::binary) << expected;
    return 0;
}
