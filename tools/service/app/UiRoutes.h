// GET /ui and /ui/*: the technician's page, built into the program, with
// the headers that keep it to itself (its CSP, no sniffing, no referrer).
#ifndef RUVPOSD_UIROUTES_H
#define RUVPOSD_UIROUTES_H

#include "HttpServer.h"

#include <optional>
#include <string>
#include <vector>

namespace ruvposd {

// Whether `path` is the page's: /ui or under /ui/.
bool isPagePath(const std::string& path);

// The page's answer to a request under /ui, or nothing for any other path
// (the API's). The page's files hold no data.
std::optional<HttpResponse> uiResponse(const HttpRequest& request);

// The page's link that signs in: http://127.0.0.1:PORT/ui#token=TOKEN, on
// the first IPv4 loopback address listened on (else the first one). The
// token is in the fragment, which the browser never sends.
std::string pageLink(const std::vector<Endpoint>& listen, const std::string& token);

// The Content-Security-Policy of every file of the page: nothing but the
// service's own files, no inline script or style, never framed.
extern const char* const uiContentSecurityPolicy;

} // namespace ruvposd

#endif
