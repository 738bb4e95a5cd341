// The README's catalogue of texts, made from the table that ruvpos judges
// failures by, so that the two cannot drift apart.
//
//   catalogue-readme README.md           fails when the README's section differs
//   catalogue-readme --write README.md   rewrites that section
#include "TextCatalogue.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const std::string begin = "<!-- text catalogue: made from tools/cli/TextCatalogue.cpp by "
                          "catalogue-readme --write README.md -->\n";
const std::string end = "<!-- end of the text catalogue -->\n";

std::string textCell(const ruvcli::CatalogueText& entry) {
    std::string cell = entry.shown != nullptr ? entry.shown : "`" + entry.texts.front() + "`";
    if (*entry.responseCode != '\0')
        cell += std::string(" (code ") + entry.responseCode + ")";
    if (*entry.english != '\0')
        cell += std::string(": ") + entry.english;
    return cell;
}

std::string outcomeCell(const ruvcli::CatalogueText& entry) {
    const std::string label = entry.money == ruvcli::Money::OwnEcrOrUnknown
                                  ? "**not-approved** or **unknown**"
                                  : std::string("**") + ruvcli::outcomeName(entry.money) + "**";
    return label + ". " + entry.meaning;
}

std::string section() {
    std::string out = begin;
    std::string group;
    for (const ruvcli::CatalogueText& entry : ruvcli::catalogue()) {
        if (group != entry.group) {
            group = entry.group;
            out += "\n#### " + group + "\n\n| text | from | when | outcome |\n|---|---|---|---|\n";
        }
        out += "| " + textCell(entry) + " | " + entry.calls + " | " + entry.when + " | " +
               outcomeCell(entry) + " |\n";
    }
    return out + "\n" + end;
}

} // namespace

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::string(argv[1]) == "--write";
    if (argc != 2 && !write) {
        std::cerr << "usage: catalogue-readme [--write] README.md\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string readme = content.str();
    const std::size_t from = readme.find(begin);
    const std::size_t to = readme.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::cerr << path << " has no text catalogue section (" << begin.substr(0, 24) << "... "
                  << end.substr(0, 24) << "...)\n";
        return 1;
    }
    const std::string expected = section();
    if (readme.compare(from, to + end.size() - from, expected) == 0)
        return 0;
    if (!write) {
        std::cerr << path << ": the text catalogue differs from tools/cli/TextCatalogue.cpp; "
                  << "rewrite it with catalogue-readme --write " << path << ". Expected:\n"
                  << expected;
        return 1;
    }
    readme.replace(from, to + end.size() - from, expected);
    std::ofstream(path, std::ios::binary) << readme;
    return 0;
}
