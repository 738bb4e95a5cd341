/*
 * Takes a request target apart and looks up headers by name. splitTarget cuts at the first '?',
 * then at each '&' and the first '=' of a pair, and decodes the pieces last, so an escaped "%26"
 * stays inside its value.
 */
#include "Request.h"

namespace ruvposd {

// An absent header and an empty one both give "".
std::string HttpRequest::header(const std::string& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A query part's text: %XX is the byte XX and '+' a space; a '%' that is
// not followed by two hex digits stands for itself.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool splitTarget(std::string_view target, HttpRequest& request) {
    if (target.empty() || target.front() != '/')
        return false;
    const std::size_t question = target.find('?');
    // The path keeps its escapes as sent; without a '?' the substr takes the whole target.
    request.path = std::string(target.substr(0, question));
    request.query.clear();
    if (question == std::string_view::npos)
        return true;
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        // A repeated name keeps its last value, and a name without '=' gets an empty one.
        request.query[decoded(pair.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : decoded(pair.substr(equals + 1));
    }
    return true;
}

} // namespace ruvposd
