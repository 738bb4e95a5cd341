// The reference page's catalogue of texts (docs/reference/texts.md), and the
// Windows SDK's TEXTS.md, made from the table that ruvpos judges failures
// by, so that none of them can drift apart.
//
//   catalogue-readme FILE            fails when FILE's catalogue section differs
//   catalogue-readme --write FILE    rewrites that section
//   catalogue-readme --sdk PAGE TEXTS.md
//                                    fails when TEXTS.md is not PAGE (the
//                                    texts' reference page) under the SDK's
//                                    own title, its links to other pages
//                                    made plain words and its catalogue made
//                                    from the table
//   catalogue-readme --sdk --write PAGE TEXTS.md
//                                    writes TEXTS.md so
#include "TextCatalogue.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string begin = "<!-- text catalogue: made from tools/cli/TextCatalogue.cpp by "
                          "catalogue-readme -->\n";
const std::string end = "<!-- end of the text catalogue -->\n";

// What TEXTS.md says in place of the page's title. TEXTS.md is shipped
// alone, without the pages it would link to.
const std::string sdkHeader =
    "# RuvPosInterface for Windows: the texts a host can receive\n"
    "\n"
    "Part of the Windows SDK; README.txt beside it tells the rest. This is the\n"
    "reference page of the same name in the project's documentation, and its\n"
    "tables are made from the table that ruvpos.exe judges failures by, as the\n"
    "page's are. The file is UTF-8: the library hands the Bulgarian texts to\n"
    "the error callback in windows-1251 (see README.txt), and they are shown\n"
    "here decoded.\n";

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
            out += "\n### " + group + "\n\n| text | from | when | outcome |\n|---|---|---|---|\n";
        }
        out += "| " + textCell(entry) + " | " + entry.calls + " | " + entry.when + " | " +
               outcomeCell(entry) + " |\n";
    }
    return out + "\n" + end;
}

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The place of the catalogue section in `text`, or false with a message.
bool findSection(const std::string& text, const char* path, std::size_t& from, std::size_t& to) {
    from = text.find(begin);
    to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::cerr << path << " has no text catalogue section (" << begin.substr(0, 24) << "... "
                  << end.substr(0, 24) << "...)\n";
        return false;
    }
    to += end.size();
    return true;
}

// A link to another page or to a heading points nowhere in TEXTS.md: each
// keeps its words alone. Links with a scheme (https:) lead somewhere still.
const std::regex pageLink(R"(\[([^\]]+)\]\((?![A-Za-z][A-Za-z0-9+.-]*:)[^)]*\))");
const std::regex pageTarget(R"(\]\((?![A-Za-z][A-Za-z0-9+.-]*:))");

std::string withoutPageLinks(const std::string& prose) {
    return std::regex_replace(prose, pageLink, "$1");
}

// TEXTS.md as the page and the table make it, or false with a message.
bool sdkTexts(const std::string& page, const char* path, std::string& out) {
    if (page.compare(0, 2, "# ") != 0) {
        std::cerr << path << " does not begin with its title (\"# ...\")\n";
        return false;
    }
    const std::size_t titleEnd = page.find('\n');
    const std::string body = titleEnd == std::string::npos ? "" : page.substr(titleEnd + 1);
    std::size_t from = 0;
    std::size_t to = 0;
    if (!findSection(body, path, from, to))
        return false;
    out = sdkHeader + withoutPageLinks(body.substr(0, from)) + section() +
          withoutPageLinks(body.substr(to));
    if (std::regex_search(out, pageTarget)) {
        std::cerr << path << " has a link that TEXTS.md could not make plain words\n";
        return false;
    }
    return true;
}

// Compares `path` with `expected`, or writes it when `write` is set; a
// difference shows `shown`, the part that was expected.
int compareOrWrite(const char* path, const std::string& content, const std::string& expected,
                   bool write, const std::string& rewrite, const std::string& shown) {
    if (content == expected)
        return 0;
    if (!write) {
        std::cerr << path << " differs from what tools/cli/TextCatalogue.cpp makes; rewrite it "
                  << "with " << rewrite << ". Expected:\n"
                  << shown;
        return 1;
    }
    std::ofstream(path, std::ios::binary) << expected;
    return 0;
}

int usage() {
    std::cerr << "usage: catalogue-readme [--write] FILE\n"
                 "       catalogue-readme --sdk [--write] PAGE TEXTS.md\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    const bool sdk = arg < argc && std::string(argv[arg]) == "--sdk";
    arg += sdk ? 1 : 0;
    const bool write = arg < argc && std::string(argv[arg]) == "--write";
    arg += write ? 1 : 0;
    if (argc - arg != (sdk ? 2 : 1))
        return usage();

    if (sdk) {
        const char* pagePath = argv[arg];
        const char* textsPath = argv[arg + 1];
        std::string expected;
        if (!sdkTexts(read(pagePath), pagePath, expected))
            return 1;
        return compareOrWrite(
            textsPath, read(textsPath), expected, write,
            std::string("catalogue-readme --sdk --write ") + pagePath + " " + textsPath, expected);
    }

    const char* path = argv[arg];
    std::string text = read(path);
    std::size_t from = 0;
    std::size_t to = 0;
    if (!findSection(text, path, from, to))
        return 1;
    std::string expected = text;
    expected.replace(from, to - from, section());
    return compareOrWrite(path, text, expected, write,
                          std::string("catalogue-readme --write ") + path, section());
}
