// The guards in front of the API: the Host (DNS rebinding), the Origin and
// CORS, the token. A refused request never reaches the Router, and no
// answer is cached or carries a cookie.
#include "TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ruvposd::test {
namespace {

// The full header value. guardCases() also cuts and extends it to make tokens that are nearly
// right.
const std::string bearer = std::string("Bearer ") + testToken;
const std::string allowedOrigin = "https://pos.example";

// One request to /echo and what must come back. The status also decides which further headers the
// test expects: WWW-Authenticate with 401, Allow with 405, the preflight headers with 204, and a
// call to the Router with 200 alone.
struct GuardCase {
    const char* name;
    std::string method;
    Headers headers;
    int status;
    const char* error;       // the refusal's code; "" when served
    std::string allowOrigin; // Access-Control-Allow-Origin expected, or ""
};

// Rows with two things wrong pin the order of the checks: Host, then Origin, then token. A foreign
// host without a token gives 421 and not 401, a foreign origin without a token gives 403, and a
// preflight from the allowed origin to a foreign host still gives 421. The rows spell out their
// own Host and Authorization, so that either can be left out or repeated.
std::vector<GuardCase> guardCases() {
    // 7 is the length of "Bearer ", so this value is as long as the real token. It has to be
    // refused for its content, since its length is right.
    const std::string wrong(bearer.size() - 7, 'x');
    std::string flipped = testToken;
    // Picks a last byte that differs whatever the token ends with: a final 'w' becomes 'x',
    // anything else becomes 'w'. The rest stays equal, so a comparison that stops early would let
    // it through.
    flipped.back() = flipped.back() == 'w' ? 'x' : 'w';
    const std::string preflight = "Access-Control-Request-Method";
    return {
        {"right token", "GET", {{"Host", "localhost"}, {"Authorization", bearer}}, 200, "", ""},
        {"scheme in any case",
         "GET",
         {{"Host", "localhost"}, {"Authorization", std::string("bEaReR ") + testToken}},
         200,
         "",
         ""},
        {"no token", "GET", {{"Host", "localhost"}}, 401, "unauthorized", ""},
        {"wrong token",
         "GET",
         {{"Host", "localhost"}, {"Authorization", "Bearer " + wrong}},
         401,
         "unauthorized",
         ""},
        {"last byte differs",
         "GET",
         {{"Host", "localhost"}, {"Authorization", "Bearer " + flipped}},
         401,
         "unauthorized",
         ""},
        {"token's prefix",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer.substr(0, bearer.size() - 1)}},
         401,
         "unauthorized",
         ""},
        {"token and more",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer + "x"}},
         401,
         "unauthorized",
         ""},
        {"empty bearer",
         "GET",
         {{"Host", "localhost"}, {"Authorization", "Bearer "}},
         401,
         "unauthorized",
         ""},
        {"token without scheme",
         "GET",
         {{"Host", "localhost"}, {"Authorization", testToken}},
         401,
         "unauthorized",
         ""},
        {"token twice",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer}, {"Authorization", bearer}},
         401,
         "unauthorized",
         ""},
        {"127.0.0.1", "GET", {{"Host", "127.0.0.1"}, {"Authorization", bearer}}, 200, "", ""},
        {"127.0.0.1 with port",
         "GET",
         {{"Host", "127.0.0.1:8731"}, {"Authorization", bearer}},
         200,
         "",
         ""},
        {"localhost with port",
         "GET",
         {{"Host", "LocalHost:8731"}, {"Authorization", bearer}},
         200,
         "",
         ""},
        {"[::1]", "GET", {{"Host", "[::1]"}, {"Authorization", bearer}}, 200, "", ""},
        {"[::1] with port",
         "GET",
         {{"Host", "[::1]:8731"}, {"Authorization", bearer}},
         200,
         "",
         ""},
        {"configured host",
         "GET",
         {{"Host", "POS.example"}, {"Authorization", bearer}},
         200,
         "",
         ""},
        {"configured host with port",
         "GET",
         {{"Host", "pos.example:8443"}, {"Authorization", bearer}},
         200,
         "",
         ""},
        {"foreign host",
         "GET",
         {{"Host", "evil.example"}, {"Authorization", bearer}},
         421,
         "misdirected_host",
         ""},
        {"loopback name as a prefix",
         "GET",
         {{"Host", "localhost.evil.example"}, {"Authorization", bearer}},
         421,
         "misdirected_host",
         ""},
        {"loopback address as a prefix",
         "GET",
         {{"Host", "127.0.0.1.evil.example:8731"}, {"Authorization", bearer}},
         421,
         "misdirected_host",
         ""},
        {"port that is not a number",
         "GET",
         {{"Host", "localhost:80x"}, {"Authorization", bearer}},
         421,
         "misdirected_host",
         ""},
        {"bracket without its end",
         "GET",
         {{"Host", "[::1"}, {"Authorization", bearer}},
         421,
         "misdirected_host",
         ""},
        {"no host", "GET", {{"Authorization", bearer}}, 421, "misdirected_host", ""},
        {"foreign host before the token",
         "GET",
         {{"Host", "evil.example"}},
         421,
         "misdirected_host",
         ""},
        {"allowed origin",
         "POST",
         {{"Host", "localhost"}, {"Authorization", bearer}, {"Origin", "HTTPS://POS.example"}},
         200,
         "",
         "HTTPS://POS.example"},
        {"foreign origin",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer}, {"Origin", "https://evil.example"}},
         403,
         "origin_not_allowed",
         ""},
        {"allowed origin on another port",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer}, {"Origin", allowedOrigin + ":8443"}},
         403,
         "origin_not_allowed",
         ""},
        {"null origin",
         "GET",
         {{"Host", "localhost"}, {"Authorization", bearer}, {"Origin", "null"}},
         403,
         "origin_not_allowed",
         ""},
        {"foreign origin before the token",
         "GET",
         {{"Host", "localhost"}, {"Origin", "https://evil.example"}},
         403,
         "origin_not_allowed",
         ""},
        {"allowed origin without the token",
         "GET",
         {{"Host", "localhost"}, {"Origin", allowedOrigin}},
         401,
         "unauthorized",
         allowedOrigin},
        {"preflight from the allowed origin",
         "OPTIONS",
         {{"Host", "localhost"}, {"Origin", allowedOrigin}, {preflight, "POST"}},
         204,
         "",
         allowedOrigin},
        {"preflight from a foreign origin",
         "OPTIONS",
         {{"Host", "localhost"}, {"Origin", "https://evil.example"}, {preflight, "POST"}},
         403,
         "origin_not_allowed",
         ""},
        {"preflight to a foreign host",
         "OPTIONS",
         {{"Host", "evil.example"}, {"Origin", allowedOrigin}, {preflight, "POST"}},
         421,
         "misdirected_host",
         ""},
        {"another method",
         "DELETE",
         {{"Host", "localhost"}, {"Authorization", bearer}},
         405,
         "method_not_allowed",
         ""},
    };
}

ServerSettings guardedSettings() {
    ServerSettings settings = testSettings();
    settings.allowedHosts = {"pos.example"};
    settings.allowedOrigins = {allowedOrigin};
    return settings;
}

TEST(Guards, EachRequestIsServedOrRefusedAsItsHeadersSay) {
    TestServer server(guardedSettings());
    for (const auto& guard : guardCases()) {
        SCOPED_TRACE(guard.name);
        // The Router's count runs on over all rows, since they share one server. Taking it before
        // the request turns the later check into a difference for this row alone.
        const std::size_t before = server.router.handled();
        // A new connection for each row, so that a refusal which closes its connection cannot
        // affect the next row.
        Client client("127.0.0.1", server.port());
        ASSERT_TRUE(client.send(httpRequest(guard.method, "/echo", guard.headers)));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, guard.status);
        EXPECT_EQ(reply->header("cache-control"), "no-store");
        EXPECT_FALSE(reply->has("set-cookie"));
        EXPECT_EQ(reply->header("access-control-allow-origin"), guard.allowOrigin);
        // An answer that names the caller's origin differs from one origin to another, and Vary
        // tells caches so. It is expected exactly in the rows that expect an allowed origin,
        // including the 401 for a missing token, which the page must be able to read.
        EXPECT_EQ(reply->header("vary"), guard.allowOrigin.empty() ? "" : "Origin");
        EXPECT_FALSE(reply->has("access-control-allow-credentials"));
        // A preflight answered 204 succeeds but does not count as served: the server answers it by
        // itself, and the Router's count must stay where it was.
        const bool served = guard.status == 200;
        EXPECT_EQ(server.router.handled(), before + (served ? 1 : 0));
        // Looks at the first character: an empty code starts with the terminator, so the 200 and
        // 204 rows skip the check of the JSON error body.
        if (*guard.error) {
            const auto body = nlohmann::json::parse(reply->body);
            EXPECT_EQ(body.at("error"), guard.error);
            EXPECT_FALSE(body.at("message").get<std::string>().empty());
            EXPECT_EQ(reply->header("content-type"), "application/json");
        }
        EXPECT_EQ(reply->header("www-authenticate"), guard.status == 401 ? "Bearer" : "");
        // Allow lists OPTIONS because the server answers it. The preflight's list below leaves it
        // out and names only the methods a page may go on to use.
        EXPECT_EQ(reply->header("allow"), guard.status == 405 ? "GET, POST, OPTIONS" : "");
        if (guard.status == 204) {
            EXPECT_EQ(reply->header("access-control-allow-methods"), "GET, POST");
            EXPECT_EQ(reply->header("access-control-allow-headers"),
                      "Authorization, Content-Type, Idempotency-Key, Last-Event-ID");
            EXPECT_TRUE(reply->has("access-control-max-age"));
        }
    }
}

// The page's files need no token (a browser's address bar cannot send one),
// and a page the service served may call it from its own origin; neither
// opens anything else.
TEST(Guards, ThePagesFilesAndTheServicesOwnOrigin) {
    TestServer server(guardedSettings());
    // The port is chosen by the system when the server starts, so the service's own origin can be
    // built only after that.
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        const char* name;
        std::string method;
        std::string path;
        Headers headers;
        int status;
    } cases[] = {
        {"a file without the token", "GET", "/page/app.js", {{"Host", host}}, 200},
        {"a file from a foreign host", "GET", "/page/app.js", {{"Host", "evil.example"}}, 421},
        {"a file posted to", "POST", "/page/app.js", {{"Host", host}}, 401},
        {"data without the token", "GET", "/echo", {{"Host", host}}, 401},
        {"data from the own origin",
         "POST",
         "/echo",
         {{"Host", host}, {"Origin", own}, {"Authorization", bearer}},
         200},
        {"the own origin needs the token too",
         "POST",
         "/echo",
         {{"Host", host}, {"Origin", own}},
         401},
        {"another port's origin",
         "POST",
         "/echo",
         {{"Host", host}, {"Origin", "http://127.0.0.1:1"}, {"Authorization", bearer}},
         403},
        {"https of the own host",
         "POST",
         "/echo",
         {{"Host", host}, {"Origin", "https://" + host}, {"Authorization", bearer}},
         403},
        {"a rebound name's own origin",
         "POST",
         "/echo",
         {{"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Authorization", bearer}},
         421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client("127.0.0.1", server.port());
        ASSERT_TRUE(client.send(httpRequest(c.method, c.path, c.headers)));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

// With an empty token, "Bearer " is exactly the scheme followed by the configured value, so a
// plain comparison would accept it. The other two values leave out the space, or the whole
// credential, and must fail in the same way.
TEST(Guards, NoTokenIsAcceptedWhenNoneIsConfigured) {
    ServerSettings settings = testSettings();
    settings.token.clear();
    TestServer server(settings);
    for (const std::string authorization : {"Bearer ", "Bearer", ""}) {
        SCOPED_TRACE(authorization);
        Client client("127.0.0.1", server.port());
        ASSERT_TRUE(client.send(httpRequest(
            "GET", "/echo", {{"Host", "localhost"}, {"Authorization", authorization}})));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
    }
    // The total for the server's whole life: none of the three requests got through to the Router.
    EXPECT_EQ(server.router.handled(), 0u);
}

TEST(Guards, RouterSeesTheRequestDecoded) {
    TestServer server;
    Client client("127.0.0.1", server.port());
    // The query holds one example of each decoding rule: '+' becomes a space and %2F a slash, so
    // note is "a b/c"; x is given twice and the last value, "2", wins; flag has no '=' and arrives
    // with an empty value.
    ASSERT_TRUE(client.send(httpRequest("POST", "/echo?since=3&note=a+b%2Fc&x=1&x=2&flag",
                                        authorized({{"X-Mixed-Case", "v"}}), "{\"a\":1}")));
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("x-echo"), "yes");
    EXPECT_EQ(reply->header("content-type"), "application/json");
    const auto echo = nlohmann::json::parse(reply->body);
    EXPECT_EQ(echo.at("method"), "POST");
    EXPECT_EQ(echo.at("path"), "/echo");
    // A list made up of pairs that start with a string becomes a JSON object. The whole object is
    // compared, so a surplus parameter would fail the test just as a missing one would.
    const nlohmann::json query = {{"since", "3"}, {"note", "a b/c"}, {"x", "2"}, {"flag", ""}};
    EXPECT_EQ(echo.at("query"), query);
    // The Router gets header names in lower case, so it can look them up in one spelling. The
    // value is passed on as sent.
    EXPECT_EQ(echo.at("headers").at("x-mixed-case"), "v");
    // The body arrives as the raw text, not as parsed JSON.
    EXPECT_EQ(echo.at("body"), "{\"a\":1}");
}

} // namespace
} // namespace ruvposd::test
