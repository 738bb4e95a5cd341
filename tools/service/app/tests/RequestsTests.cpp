// Every body a client may send, checked before anything is journalled.
#include "Requests.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvposd {
namespace {

// Holds plain pointers, so the texts must outlive the table.
struct Refusal {
    const char* body;
    const char* code;
    const char* field; // "" when the refusal names none
};

// nested(2) gives {"operation": "functionOne", "amount": 1, "x": [[]]}: well-formed JSON with a
// valid amount, so only the extra field and its depth can be at fault.
std::string nested(int depth) {
    std::string body = "{\"operation\": \"functionOne\", \"amount\": 1, \"x\": ";
    for (int i = 0; i < depth; ++i)
        body += "[";
    for (int i = 0; i < depth; ++i)
        body += "]";
    return body + "}";
}

TEST(OperationRequests, RefusedBodiesNameTheirFault) {
    // A named string, because the table keeps its c_str(). Five thousand levels must end in an
    // ordinary refusal, not exhaust the stack, and the refusal names no field, unlike that of a
    // merely unknown one.
    const std::string deep = nested(5000);
    // The amounts sit at the edges of integer types: 2147483648 is one above the 32-bit maximum,
    // -9223372036854775809 one below the 64-bit minimum, and 18446744073709551615 would turn into
    // -1 if cast to a signed 64-bit number. 1500.0 and 1e3 are whole in value but refused for
    // their form. Names must match in case, so Amount is an unknown field.
    const Refusal table[] = {
        {"", "invalid_request", ""},
        {"not json", "invalid_request", ""},
        {"[1, 2]", "invalid_request", ""},
        {"\"functionOne\"", "invalid_request", ""},
        {"{\"amount\": 1500}", "invalid_request", "operation"},
        {"{\"operation\": 1, \"amount\": 1500}", "invalid_request", "operation"},
        {"{\"operation\": \"functionX\", \"amount\": 1500}", "unknown_operation", "operation"},
        {"{\"operation\": \"one\", \"amount\": 1500}", "unknown_operation", "operation"},
        {"{\"operation\": \"functionOne\"}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": -1}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 2147483648}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 99999999999999999999999}", "invalid_request",
         "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": -9223372036854775809}", "invalid_request",
         "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 18446744073709551615}", "invalid_request",
         "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 15.5}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 1500.0}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 1e3}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": \"1500\"}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": true}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": null}", "invalid_request", "amount"},
        {"{\"operation\": \"functionOne\", \"amount\": 1500, \"cashback\": 0}", "invalid_request",
         "cashback"},
        {"{\"operation\": \"functionOne\", \"amount\": 1500, \"Amount\": 1}", "invalid_request",
         "Amount"},
        {"{\"operation\": \"functionSeven\", \"amount\": 1, \"loyaltyPremium\": 1, "
         "\"loyaltyScheme\": 1000000}",
         "invalid_request", "loyaltyScheme"},
        {"{\"operation\": \"functionC\", \"amount\": 1}", "invalid_request", "amount"},
        {deep.c_str(), "invalid_request", ""},
    };
    for (const Refusal& refusal : table) {
        // Cut to 120 characters, as the nested body runs to more than ten thousand.
        SCOPED_TRACE(std::string(refusal.body).substr(0, 120));
        // Caught by hand rather than with EXPECT_THROW, because the status, code and field of the
        // error are checked too.
        try {
            parseOperationRequest(refusal.body);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError& failure) {
            EXPECT_EQ(failure.status(), 400);
            EXPECT_EQ(failure.code(), refusal.code);
            // A refusal that names no field reads as "", which is how the table writes it.
            EXPECT_EQ(failure.body().value("field", ""), refusal.field);
            EXPECT_FALSE(std::string(failure.what()).empty());
        }
    }
}

TEST(OperationRequests, EveryOperationTakesExactlyItsNumbersInOrder) {
    for (const auto& operation : ruvcli::operations()) {
        SCOPED_TRACE(operation.function);
        nlohmann::json body{{"operation", operation.function}};
        std::vector<std::int32_t> expected;
        for (std::size_t i = 0; i < operation.numbers.size(); ++i) {
            // An operation with three numbers gets its first one's maximum, then 1 and 2. One
            // without numbers sends only its name.
            const auto& number = operation.numbers[i];
            // The upper bound itself, and a different value for each, so
            // that an order mixed up shows.
            const std::int32_t value = i == 0 ? number.maximum : static_cast<std::int32_t>(i);
            body[fieldName(number)] = value;
            expected.push_back(value);
        }
        const OperationRequest request = parseOperationRequest(body.dump());
        // Compares addresses: the request must point into the library's list, not at a copy.
        EXPECT_EQ(request.operation, &operation);
        EXPECT_EQ(request.numbers, expected);
        // Compared as JSON values, so the order of the fields plays no part.
        EXPECT_EQ(request.canonical, body);
    }
}

TEST(OperationRequests, FieldNamesComeFromTheOptions) {
    std::vector<std::string> names;
    for (const auto& operation : ruvcli::operations())
        for (const auto& number : operation.numbers)
            names.push_back(fieldName(number));
    // The API's names are derived from the library's options, so a renaming there would change
    // what clients must send. These four are pinned here.
    for (const char* name : {"amount", "cashback", "loyaltyPremium", "loyaltyScheme"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(IdempotencyKeys, OnlyVisibleAsciiOfBoundedLength) {
    EXPECT_EQ(checkIdempotencyKey("sale-2027-000123"), "sale-2027-000123");
    // 128 characters is the longest key accepted, and 129 below the shortest refused for its
    // length.
    EXPECT_EQ(checkIdempotencyKey(std::string(128, 'k')), std::string(128, 'k'));
    // An empty key has its own code, apart from a malformed one. The last key consists of bytes
    // above 0x7F, which are not ASCII.
    const struct {
        std::string key;
        const char* code;
    } refused[] = {{"", "idempotency_key_required"},
                   {std::string(129, 'k'), "invalid_idempotency_key"},
                   {"two words", "invalid_idempotency_key"},
                   {"tab\there", "invalid_idempotency_key"},
                   {"\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb4", "invalid_idempotency_key"}};
    for (const auto& [key, code] : refused) {
        try {
            checkIdempotencyKey(key);
            ADD_FAILURE() << "accepted " << key;
        } catch (const ApiError& failure) {
            EXPECT_EQ(failure.status(), 400);
            EXPECT_EQ(failure.code(), code);
        }
    }
}

TEST(ResolveRequests, AnOutcomeAndABoundedNote) {
    // The note is kept exactly as sent, markup included, so whatever displays it has to escape it.
    const auto accepted = parseResolveRequest(R"({"outcome": "approved", "note": "<script>"})");
    EXPECT_EQ(accepted.outcome, "approved");
    EXPECT_EQ(accepted.note, "<script>");
    EXPECT_EQ(parseResolveRequest(R"({"outcome": "not_approved"})").note, "");
    // In turn: an outcome that cannot be chosen, none at all, an unknown field, a note that is no
    // text, and one of 2001 characters.
    for (const std::string& body :
         {std::string(R"({"outcome": "unknown"})"), std::string(R"({"note": "x"})"),
          std::string(R"({"outcome": "approved", "extra": 1})"),
          std::string(R"({"outcome": "approved", "note": 5})"),
          R"({"outcome": "approved", "note": ")" + std::string(2001, 'n') + "\"}"}) {
        SCOPED_TRACE(body.substr(0, 60));
        EXPECT_THROW(parseResolveRequest(body), ApiError);
    }
}

TEST(Counts, DecimalsWithinTheirBound) {
    // The bound itself is allowed: with 60, both 0 and 60 pass and 61 does not. The whole text
    // must be digits, so a leading space, a sign or 0x10 is refused, and the long run of nines
    // must be refused rather than wrap round.
    EXPECT_EQ(parseCount("0", "wait", 60), 0);
    EXPECT_EQ(parseCount("60", "wait", 60), 60);
    for (const char* text : {"61", "-1", "", "1.5", "0x10", " 5", "99999999999999999999999"})
        EXPECT_THROW(parseCount(text, "wait", 60), ApiError) << text;
}

} // namespace
} // namespace ruvposd
