/*
 * Prepares texts for two kinds of reader. For people, shown converts a windows-1251 text, and
 * printTable lines up values already converted and sends each row through print. For scripts,
 * jsonObject does its own conversion, so it needs the windows-1251 text and not the result of
 * shown. No state is kept between calls.
 */
#include "Output.h"

#include "Encoding.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace ruvcli {
namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

std::string hex(unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0f]};
}

} // namespace

// A text of six characters or fewer comes back whole, which also keeps the subtraction below from
// wrapping. With 18 characters, 12 are hidden: "161234567890123456" becomes "16************3456".
std::string cardholderText(const std::string& text, bool show) {
    const std::size_t count = 2;
    const std::size_t visible = 4;
    if (show || text.size() <= count + visible)
        return text;
    const std::size_t hidden = text.size() - count - visible;
    return text.substr(0, count) + std::string(hidden, '*') + text.substr(count + hidden);
}

std::string shown(const std::string& text) {
    std::string clean;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tested before the conversion, on the windows-1251 byte itself; a line feed becomes the
        // four characters \x0a and cannot break a table row.
        clean += isControl(byte) ? "\\x" + hex(byte) : std::string(1, c);
    }
    return toTerminal(clean);
}

void print(std::FILE* out, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    std::va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (size > 0) {
        // The measured size leaves out the terminating zero, which vsnprintf still writes; hence
        // one byte more here, and the explicit length below.
        std::vector<char> text(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        writeText(out, std::string(text.data(), static_cast<std::size_t>(size)));
    }
    va_end(again);
}

void printTable(std::FILE* out, const std::vector<Row>& rows, const char* indent) {
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    for (const auto& [name, value] : rows) {
        // A row without a value prints its name alone, with no padding after it, though its name
        // still counts towards the column width.
        if (value.empty())
            print(out, "%s%s\n", indent, name.c_str());
        else
            print(out, "%s%-*s  %s\n", indent, static_cast<int>(width), name.c_str(),
                  value.c_str());
    }
}

std::string jsonString(const std::string& cp1251) {
    std::string out = "\"";
    // Escaping byte by byte after the conversion is sound because every byte of a multi-byte UTF-8
    // character is 0x80 or above, so none matches a quote, a backslash or a control character.
    for (const char c : toUtf8(cp1251)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (isControl(byte)) {
            out += "\\u00" + hex(byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonObject(const std::vector<Row>& rows) {
    std::string out = "{";
    for (const auto& [name, value] : rows) {
        // Longer than the opening brace means that a member came before; no rows give "{}".
        if (out.size() > 1)
            out += ", ";
        out += jsonString(name) + ": " + jsonString(value);
    }
    return out + "}";
}

} // namespace ruvcli
