// The parts of a request's target: the path and the decoded query.
#ifndef RUVPOSD_REQUEST_H
#define RUVPOSD_REQUEST_H

#include "HttpServer.h"

#include <string_view>

namespace ruvposd {

// Fills request.path and request.query from an origin-form target
// ("/v1/operations?since=3"); false for any other form of target.
bool splitTarget(std::string_view target, HttpRequest& request);

} // namespace ruvposd

#endif
