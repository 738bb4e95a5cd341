/*
 * Checks what a client sends and turns it into typed requests, throwing an ApiError at the first
 * thing that is wrong. A body goes through parseBody first; parseOperationRequest then reads the
 * numbers by the operations' table, while parseResolveRequest reads two strings. Field names,
 * ranges and the list of known fields for an operation come from that table, so a new number there
 * needs no change here. The functions share no state and depend on their arguments, the table and
 * the limits below.
 */
#include "Requests.h"

#include <cctype>
#include <limits>

namespace ruvposd {
namespace {

// Deep enough for every body the API takes, shallow enough that no nesting
// costs the parser anything.
constexpr int depthLimit = 4;
constexpr std::size_t keyLimit = 128;
constexpr std::size_t noteLimit = 2000;

ApiError invalid(const std::string& message, nlohmann::json details = nlohmann::json::object()) {
    return ApiError(400, "invalid_request", message, std::move(details));
}

std::string functionList() {
    std::string list;
    for (const auto& operation : ruvcli::operations())
        list += (list.empty() ? "" : ", ") + std::string(operation.function);
    return list;
}

// An integer of JSON (never a fraction, a string or a boolean) within the
// number's range.
std::int32_t numberOf(const nlohmann::json& body, const ruvcli::NumberOption& number) {
    // The same name serves for the lookup, the messages and the "field" detail, so a client can
    // tie a refusal to its own input.
    const std::string name = fieldName(number);
    // A maximum of 2147483647 is what marks a number as an amount here; it only adds the hint
    // about cents to the message.
    const bool amount = number.maximum == std::numeric_limits<std::int32_t>::max();
    const std::string range = "a whole number from " + std::to_string(number.minimum) + " to " +
                              std::to_string(number.maximum) +
                              (amount ? " (amounts are in cents: 12.50 is 1250)" : "");
    const auto found = body.find(name);
    if (found == body.end())
        throw invalid("\"" + name + "\" is missing: " + range, {{"field", name}});
    // A number too large for 64 bits is parsed as a fraction, and refused
    // with every other fraction.
    if (!found->is_number_integer())
        throw invalid("\"" + name + "\" must be " + range, {{"field", name}});
    // The parser keeps large positive integers as unsigned 64-bit values, and reading
    // 9223372036854775808 as a signed one would turn it negative. Such a value is flagged first,
    // and the -1 below merely stands in for it.
    const bool huge = found->is_number_unsigned() &&
                      found->get<std::uint64_t>() >
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t value = huge ? -1 : found->get<std::int64_t>();
    if (huge || value < number.minimum || value > number.maximum)
        throw invalid("\"" + name + "\" must be " + range, {{"field", name}});
    // The range check came first, on 64 bits, so the narrowing loses nothing as long as the
    // table's bounds fit 32 bits.
    return static_cast<std::int32_t>(value);
}

void refuseOtherFields(const nlohmann::json& body, const std::vector<std::string>& known) {
    for (const auto& item : body.items()) {
        bool listed = false;
        for (const auto& name : known)
            listed = listed || item.key() == name;
        if (!listed)
            throw invalid("unknown field \"" + item.key() + "\"", {{"field", item.key()}});
    }
}

// An optional field that is missing gives "", the same as one sent empty. A field sent as null is
// not a string and is refused, even when it is optional.
std::string stringField(const nlohmann::json& body, const std::string& name, bool required) {
    const auto found = body.find(name);
    if (found == body.end()) {
        if (required)
            throw invalid("\"" + name + "\" is missing", {{"field", name}});
        return "";
    }
    if (!found->is_string())
        throw invalid("\"" + name + "\" must be a string", {{"field", name}});
    return found->get<std::string>();
}

} // namespace

nlohmann::json ApiError::body() const {
    // Starts from the details and sets the two fixed fields last, so a detail called "error" or
    // "message" cannot replace them.
    nlohmann::json answer = extra;
    answer["error"] = errorCode;
    answer["message"] = what();
    return answer;
}

nlohmann::json parseBody(const std::string& body) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(
            body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                // Throwing here ends the parse at the first level too deep, before the rest is
                // read. ApiError is no exception of the JSON library, so it passes the catch below
                // with its own message.
                if (depth > depthLimit)
                    throw ApiError(400, "invalid_request",
                                   "the body is nested deeper than " + std::to_string(depthLimit) +
                                       " levels");
                return true;
            });
    } catch (const nlohmann::json::exception& failure) {
        throw invalid(std::string("the body is not JSON: ") + failure.what());
    }
    // Valid JSON such as [1] or "text" ends here, because the callers look fields up by name.
    if (!parsed.is_object())
        throw invalid("the body must be a JSON object");
    return parsed;
}

std::string fieldName(const ruvcli::NumberOption& number) {
    std::string name;
    bool upper = false;
    // Skips the two leading dashes, so an option must have them. Each later dash is dropped and
    // raises the next letter: in "--tip-amount" the dash after "tip" sets upper, 'a' becomes 'A',
    // and the name is "tipAmount".
    for (const char* c = number.option + 2; *c != '\0'; ++c) {
        if (*c == '-') {
            upper = true;
            continue;
        }
        // std::toupper is undefined for a negative char, hence the cast to unsigned char.
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

OperationRequest parseOperationRequest(const std::string& text) {
    const nlohmann::json body = parseBody(text);
    const std::string function = stringField(body, "operation", true);
    OperationRequest request;
    request.operation = ruvcli::findFunction(function);
    if (request.operation == nullptr)
        throw ApiError(400, "unknown_operation",
                       "unknown operation \"" + function + "\"; the operations are " +
                           functionList(),
                       {{"field", "operation"}});
    std::vector<std::string> known{"operation"};
    request.canonical["operation"] = function;
    // The table's order, not the body's, decides the order of the numbers, since the library's
    // function takes them by position. The canonical form is built from the checked values, so two
    // bodies that differ only in spacing or field order compare equal when a key is repeated.
    for (const auto& number : request.operation->numbers) {
        known.push_back(fieldName(number));
        request.numbers.push_back(numberOf(body, number));
        request.canonical[fieldName(number)] = request.numbers.back();
    }
    // Comes last because the known names are collected in the loop; a missing or bad number is
    // therefore reported before an unknown field.
    refuseOtherFields(body, known);
    return request;
}

std::string checkIdempotencyKey(const std::string& header) {
    if (header.empty())
        throw ApiError(400, "idempotency_key_required",
                       "an operation needs an Idempotency-Key header: a value of the register's "
                       "own (a sale's number) that a retry repeats");
    bool visible = header.size() <= keyLimit;
    // Space and DEL are refused, as are control characters. A byte from 0x80 up fails either way:
    // as a signed char it is negative and below ' ', as an unsigned one it is above 0x7f.
    for (const char c : header)
        visible = visible && c > ' ' && c < 0x7f;
    if (!visible)
        throw ApiError(400, "invalid_idempotency_key",
                       "the Idempotency-Key must be 1 to " + std::to_string(keyLimit) +
                           " visible ASCII characters");
    return header;
}

ResolveRequest parseResolveRequest(const std::string& text) {
    const nlohmann::json body = parseBody(text);
    refuseOtherFields(body, {"outcome", "note"});
    ResolveRequest request{stringField(body, "outcome", true), stringField(body, "note", false)};
    if (request.outcome != "approved" && request.outcome != "not_approved")
        throw invalid("\"outcome\" must be \"approved\" or \"not_approved\"",
                      {{"field", "outcome"}});
    // Counts bytes, not characters: a note of 1001 two-byte UTF-8 letters is 2002 bytes and is
    // refused.
    if (request.note.size() > noteLimit)
        throw invalid("\"note\" is longer than " + std::to_string(noteLimit) + " bytes",
                      {{"field", "note"}});
    return request;
}

std::int64_t parseCount(const std::string& text, const std::string& what, std::int64_t maximum) {
    // Eighteen digits are at most 999999999999999999, which fits 64 bits, so std::stoll cannot
    // throw. Signs and spaces are no digits: "-1" and "+5" are refused, while "007" is 7.
    const bool digits = !text.empty() && text.size() <= 18 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const std::int64_t value = digits ? std::stoll(text) : -1;
    if (value < 0 || value > maximum)
        throw invalid(what + " must be a whole number from 0 to " + std::to_string(maximum));
    return value;
}

} // namespace ruvposd
