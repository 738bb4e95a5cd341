// The routes the API serves and the OpenAPI document it serves agree.
#include "Api.h"
#include "Requests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace ruvposd {
namespace {

// A file that cannot be opened yields an empty string, not an error, so a wrong path shows up as a
// failed comparison in the test. The stream is in text mode, where Windows turns CRLF into LF.
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Routes, TheDocumentListsExactlyTheServedRoutes) {
    const auto document = nlohmann::json::parse(openApiDocument());
    std::set<std::pair<std::string, std::string>> documented;
    for (const auto& [path, methods] : document["paths"].items())
        for (const auto& [method, operation] : methods.items()) {
            // OpenAPI writes methods in lower case, so "get" under "/v1/events" becomes the pair
            // {"GET", "/v1/events"} before it meets the route table. Each key under a path counts
            // as a method here: a shared "parameters" entry would make the test fail.
            std::string upper = method;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            documented.emplace(upper, path);
        }
    std::set<std::pair<std::string, std::string>> served;
    for (const Route& route : routes())
        served.emplace(route.method, route.path);
    EXPECT_EQ(documented, served);
}

TEST(Routes, TheBuiltInDocumentIsTheSourceFile) {
    EXPECT_EQ(openApiDocument(), fileText(RUVPOSD_OPENAPI_FILE));
}

TEST(Routes, TheDocumentedOperationsAndFieldsAreTheTables) {
    const auto document = nlohmann::json::parse(openApiDocument());
    const auto& schema = document["components"]["schemas"]["OperationRequest"];
    std::set<std::string> functions;
    // "operation" is seeded by hand because it selects the table row and is not one of the row's
    // numbers.
    std::set<std::string> fields{"operation"};
    for (const auto& operation : ruvcli::operations()) {
        functions.insert(operation.function);
        for (const auto& number : operation.numbers)
            fields.insert(fieldName(number));
    }
    const auto& listed = schema["properties"]["operation"]["enum"];
    // Comparing sets ignores the order and repeats of the enum, but catches a name missing on
    // either side.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), functions);
    std::set<std::string> properties;
    for (const auto& [name, property] : schema["properties"].items())
        properties.insert(name);
    EXPECT_EQ(properties, fields);
}

} // namespace
} // namespace ruvposd
