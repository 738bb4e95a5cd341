// The checks every request passes before the API sees it, and the JSON
// answer of a refusal. Pure functions of the request's header values.
#ifndef RUVPOSD_GUARDS_H
#define RUVPOSD_GUARDS_H

#include "HttpServer.h"

#include <string>
#include <string_view>
#include <vector>

namespace ruvposd {

// A Host header that names this machine's loopback (localhost, 127.0.0.1,
// [::1]) or one of `allowed`, each with an optional :port, in any case.
// Anything else may be a DNS-rebinding page of a foreign site.
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed);

// An Origin that is one of `allowed`, compared whole and case-insensitively.
bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed);

// An Origin that is the service's own, "http://" and the request's Host
// (which passed hostAllowed): a page the service itself served.
bool ownOrigin(std::string_view origin, std::string_view host);

// `Authorization: Bearer TOKEN` carrying `token`. The comparison takes the
// same time whatever byte differs first, and the token's length shows only
// as a yes or no, never as the time taken.
bool bearerMatches(std::string_view authorization, std::string_view token);

// {"error": CODE, "message": TEXT} with the given status.
HttpResponse errorResponse(int status, std::string_view code, std::string_view message);

} // namespace ruvposd

#endif
