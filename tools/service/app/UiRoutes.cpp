/*
 * Serves the built-in page and builds the link that opens it signed in. uiResponse hands back
 * nullopt for a path outside the page, then checks the method, the file and its ETag in that
 * order. pageLink works apart from it, from the listen addresses and the token alone.
 */
#include "UiRoutes.h"

#include "Guards.h"
#include "UiFiles.h"

namespace ruvposd {

const char* const uiContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

std::string pageLink(const std::vector<Endpoint>& listen, const std::string& token) {
    const Endpoint* chosen = listen.empty() ? nullptr : &listen.front();
    for (const Endpoint& endpoint : listen)
        if (endpoint.address.find(':') == std::string::npos) {
            chosen = &endpoint;
            break;
        }
    if (chosen == nullptr)
        return "";
    const bool six = chosen->address.find(':') != std::string::npos;
    return "http://" + (six ? "[" + chosen->address + "]" : chosen->address) + ":" +
           std::to_string(chosen->port) + "/ui#token=" + token;
}

bool isPagePath(const std::string& path) {
    // The slash after /ui matters: without it /uix would count as the page's.
    return path == "/ui" || path.rfind("/ui/", 0) == 0;
}

std::optional<HttpResponse> uiResponse(const HttpRequest& request) {
    if (!isPagePath(request.path))
        return std::nullopt;
    HttpResponse response;
    if (request.method != "GET") {
        response = errorResponse(405, "method_not_allowed", "the page's files are only read");
        response.headers.emplace_back("Allow", "GET");
        return response;
    }
    const UiFile* file = uiFile(request.path);
    if (file == nullptr)
        return errorResponse(404, "not_found", "no such file of the page: " + request.path);
    // Set before the ETag is compared, so that a 304 carries these headers too.
    response.headers = {{"Content-Security-Policy", uiContentSecurityPolicy},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Referrer-Policy", "no-referrer"},
                        {"ETag", std::string(file->etag)}};
    if (request.header("if-none-match") == file->etag) {
        response.status = 304;
        return response;
    }
    response.contentType = std::string(file->contentType);
    response.body = std::string(file->body);
    return response;
}

} // namespace ruvposd
