// What a client may send: each request body checked against the operation
// it names before anything is journalled or sent. A refused request touches
// nothing.
#ifndef RUVPOSD_REQUESTS_H
#define RUVPOSD_REQUESTS_H

#include "Operations.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvposd {

// An answer other than success: its HTTP status, a stable code for
// programs and a plain text for people. `details` joins the error object.
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, std::string code, const std::string& message,
             nlohmann::json details = nlohmann::json::object())
        : std::runtime_error(message), httpStatus(status), errorCode(std::move(code)),
          extra(std::move(details)) {}
    int status() const { return httpStatus; }
    const std::string& code() const { return errorCode; }
    const nlohmann::json& details() const { return extra; }
    // {"error": CODE, "message": TEXT, ...details}
    nlohmann::json body() const;

  private:
    int httpStatus;
    std::string errorCode;
    nlohmann::json extra;
};

struct OperationRequest {
    const ruvcli::Operation* operation = nullptr;
    std::vector<std::int32_t> numbers; // in the order the function takes them
    // The request as the journal keeps and compares it: the operation's
    // function name and each number under its field name.
    nlohmann::json canonical;
};

// A request's body as JSON: an object, at most a few levels deep.
nlohmann::json parseBody(const std::string& body);

// The JSON field of a number of the operations' table: "--loyalty-premium"
// becomes "loyaltyPremium".
std::string fieldName(const ruvcli::NumberOption& number);

// POST /v1/operations: {"operation": "functionOne", "amount": 1500}.
// Every number of the operation is required, an integer within its range;
// any other field is refused.
OperationRequest parseOperationRequest(const std::string& body);

// The Idempotency-Key header: 1 to 128 visible ASCII characters.
std::string checkIdempotencyKey(const std::string& header);

struct ResolveRequest {
    std::string outcome; // "approved" or "not_approved"
    std::string note;
};
// POST /v1/operations/{id}/resolve.
ResolveRequest parseResolveRequest(const std::string& body);

// A non-negative decimal of a path or a query, at most `maximum`.
std::int64_t parseCount(const std::string& text, const std::string& what, std::int64_t maximum);

} // namespace ruvposd

#endif
