/*
 * Decides from header values alone whether a request may go on, and builds the JSON body of a
 * refusal. Host and Origin values are lowered before they are compared, and a Host is also split
 * into name and port, so that a configured name can match with or without its port. The bearer
 * check ignores case in the scheme word but compares the token byte for byte. Nothing here keeps
 * state, so the functions can be called from several threads at once.
 */
#include "Guards.h"

#include <algorithm>
#include <cctype>

namespace ruvposd {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Tests the form only, one to five digits; the numeric value is not compared with 65535.
bool isPort(std::string_view digits) {
    return !digits.empty() && digits.size() <= 5 &&
           std::all_of(digits.begin(), digits.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The name part of a Host value ("[::1]" of "[::1]:8731"), or "" when the
// value is not a name with an optional numeric port.
std::string hostName(const std::string& host) {
    std::size_t end = host.size();
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return "";
        end = close + 1;
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos) {
            // A second colon means an IPv6 address without brackets, such as "::1", where name and
            // port cannot be told apart.
            if (host.find(':', colon + 1) != std::string::npos)
                return "";
            end = colon;
        }
    }
    // For "localhost:8731" end is 9, host[9] is the colon and "8731" passes, leaving "localhost".
    // "localhost:" fails on its empty port and "[::1]x" on the missing colon.
    if (end < host.size() && (host[end] != ':' || !isPort(std::string_view(host).substr(end + 1))))
        return "";
    return host.substr(0, end);
}

} // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed) {
    const std::string value = lowered(host);
    const std::string name = hostName(value);
    if (name.empty())
        return false;
    if (name == "localhost" || name == "127.0.0.1" || name == "[::1]")
        return true;
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
        const std::string configured = lowered(entry);
        // An entry "pos.example" admits that name on any port, while "pos.example:8443" admits
        // only that port.
        return !configured.empty() && (configured == value || configured == name);
    });
}

bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed) {
    const std::string value = lowered(origin);
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& entry) { return lowered(entry) == value; });
}

bool ownOrigin(std::string_view origin, std::string_view host) {
    return !host.empty() && lowered(origin) == "http://" + lowered(host);
}

bool bearerMatches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "bearer ";
    // An empty token refuses everyone, and also keeps the modulo below from dividing by zero.
    if (token.empty() || authorization.size() < scheme.size() ||
        lowered(authorization.substr(0, scheme.size())) != scheme)
        return false;
    std::string_view given = authorization.substr(scheme.size());
    while (!given.empty() && given.front() == ' ')
        given.remove_prefix(1);
    // Every byte of what was given is compared, against the token repeated,
    // so that neither the first difference nor the token's length changes
    // the number of steps.
    volatile unsigned char difference = given.size() == token.size() ? 0 : 1;
    // With token "abc" and "abcabc" given, each XOR is zero because the token repeats; the
    // starting value of 1 for unequal lengths is what still refuses it.
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(given[i]) ^
                          static_cast<unsigned char>(token[i % token.size()])));
    return difference == 0;
}

HttpResponse errorResponse(int status, std::string_view code, std::string_view message) {
    auto quoted = [](std::string_view text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    HttpResponse response;
    response.status = status;
    response.body = "{\"error\":" + quoted(code) + ",\"message\":" + quoted(message) + "}";
    return response;
}

} // namespace ruvposd
