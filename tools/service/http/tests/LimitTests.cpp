// The limits: a header or body too big, a header or body too slow, a
// request that is not HTTP. Each is answered with its code and the
// connection closed; the Router sees none of them.
#include "TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ruvposd::test {
namespace {

// Must stay well above tricklePause. Bytes then arrive every 40 ms, and a timeout restarted by
// each byte would never run out; the 408 rows therefore prove that the limit covers the whole
// header or body. About 7 pauses fit into 300 ms, while 200 body bytes would take some 8 seconds.
constexpr std::chrono::milliseconds shortTimeout{300};
constexpr std::chrono::milliseconds tricklePause{40};

// Writes the request text by hand, so that a row can hold request lines and header combinations
// that are not valid. The result ends with the blank line, and a body is appended by the caller.
// The headers from authorized() are included, which is why one extra Host makes two.
std::string head(const std::string& requestLine, const Headers& extra = {}) {
    std::string text = requestLine + "\r\n";
    for (const auto& [name, value] : authorized(extra))
        text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

// A complete chunked body: the size in hex before each chunk, then the empty chunk that ends it.
// 1024 is written as "400". 17 chunks of 1024 carry 17408 bytes, over the limit of 16384, and 16
// chunks carry exactly the limit.
std::string chunked(std::size_t chunks, std::size_t size) {
    std::string body;
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    for (std::size_t i = 0; i < chunks; ++i)
        body += line + std::string(size, 'a') + "\r\n";
    return body + "0\r\n\r\n";
}

// `bytes` goes out in one piece and `trickled` after it. With `bytes` empty, even the header
// arrives slowly.
struct LimitCase {
    const char* name;
    std::string bytes;
    std::string trickled; // then one byte at a time, too slowly to end in time
    int status;
    const char* error; // "" when served
};

// The limits are tested on both sides where it counts: 16384 body bytes are served and 16385
// refused, with a declared length as well as with chunks. The malformed rows include requests
// whose body length could be read in two ways, which get 400 instead of a choice between them.
std::vector<LimitCase> limitCases() {
    const std::string post = "POST /echo HTTP/1.1";
    return {
        {"header over 8 KiB", head("GET /echo HTTP/1.1", {{"X-Big", std::string(9000, 'h')}}), "",
         431, "header_too_large"},
        {"many small header lines over 8 KiB",
         [] {
             // No line here is longer than 24 bytes, but the 400 together come to 9490, above
             // 8192. The limit therefore has to count the header as a whole and not line by line.
             Headers many;
             for (int i = 0; i < 400; ++i)
                 many.emplace_back("X-Line-" + std::to_string(i), "0123456789");
             return head("GET /echo HTTP/1.1", many);
         }(),
         "", 431, "header_too_large"},
        // Refused from the length alone: not one byte of the body is sent.
        {"body over 16 KiB by its length", head(post, {{"Content-Length", "16385"}}), "", 413,
         "body_too_large"},
        {"length beyond any number", head(post, {{"Content-Length", "99999999999999999999999"}}),
         "", 400, "bad_request"},
        {"body of 16 KiB", head(post, {{"Content-Length", "16384"}}) + std::string(16384, 'b'), "",
         200, ""},
        {"chunked body over 16 KiB",
         head(post, {{"Transfer-Encoding", "chunked"}}) + chunked(17, 1024), "", 413,
         "body_too_large"},
        {"chunked body of 16 KiB",
         head(post, {{"Transfer-Encoding", "chunked"}}) + chunked(16, 1024), "", 200, ""},
        {"header a byte at a time", "", head("GET /echo HTTP/1.1"), 408, "request_timeout"},
        {"body a byte at a time", head(post, {{"Content-Length", "200"}}), std::string(200, 'b'),
         408, "request_timeout"},
        {"request line without a version", "GET /echo\r\n\r\n", "", 400, "bad_request"},
        {"header line without a colon", "GET /echo HTTP/1.1\r\nHost localhost\r\n\r\n", "", 400,
         "bad_request"},
        {"absolute target", head("GET http://localhost/echo HTTP/1.1"), "", 400, "bad_request"},
        {"two Host headers", head("GET /echo HTTP/1.1", {{"Host", "localhost"}}), "", 400,
         "bad_request"},
        {"length and chunked at once",
         head(post, {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}) + chunked(1, 5),
         "", 400, "bad_request"},
        {"transfer coding after chunked",
         head(post, {{"Transfer-Encoding", "chunked, gzip"}}) + chunked(1, 5), "", 400,
         "bad_request"},
        {"binary junk", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), "",
         400, "bad_request"},
    };
}

TEST(Limits, EachOverrunIsAnsweredAndClosed) {
    ServerSettings settings = testSettings();
    settings.headerTimeout = shortTimeout;
    settings.bodyTimeout = shortTimeout;
    TestServer server(settings);
    for (const auto& limit : limitCases()) {
        SCOPED_TRACE(limit.name);
        const std::size_t before = server.router.handled();
        Client client("127.0.0.1", server.port());
        ASSERT_TRUE(client.send(limit.bytes));
        if (!limit.trickled.empty()) {
            // True means that the server answered before all the bytes were out, which is what a
            // deadline should cause.
            EXPECT_TRUE(client.trickle(limit.trickled, tricklePause)) << "sent it all unanswered";
        }
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, limit.status);
        EXPECT_EQ(reply->header("cache-control"), "no-store");
        const bool served = !*limit.error;
        EXPECT_EQ(server.router.handled(), before + (served ? 1 : 0));
        // A served request leaves its connection open, so the error body and the closing are
        // checked for refusals only.
        if (served)
            continue;
        EXPECT_EQ(nlohmann::json::parse(reply->body).at("error"), limit.error);
        EXPECT_EQ(reply->header("connection"), "close");
        // The header merely announces the close; this waits for the connection to really end.
        EXPECT_TRUE(client.closedByServer());
    }
}

TEST(Limits, KeptAliveConnectionServesTheNextRequestThenIdlesOut) {
    ServerSettings settings = testSettings();
    settings.idleTimeout = shortTimeout;
    TestServer server(settings);
    Client client("127.0.0.1", server.port());
    // Three requests over one connection, each sent as soon as the last is answered, so the idle
    // time does not run out between them. After the third the client stays silent, and the idle
    // timeout has to close the connection.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(httpRequest("GET", "/echo", authorized())));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(server.router.handled(), 3u);
}

TEST(Limits, PipelinedRequestsAreAnsweredInOrder) {
    TestServer server;
    Client client("127.0.0.1", server.port());
    // One send carries both requests, so the second can already be waiting while the first is
    // handled. It must be neither lost nor answered first.
    ASSERT_TRUE(client.send(httpRequest("GET", "/echo?n=1", authorized()) +
                            httpRequest("GET", "/echo?n=2", authorized())));
    for (const char* n : {"1", "2"}) {
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(nlohmann::json::parse(reply->body).at("query").at("n"), n);
    }
}

TEST(Limits, ConnectionThatSendsNothingIsClosed) {
    ServerSettings settings = testSettings();
    // The idle timeout is left as it was: a connection that has not sent its first request falls
    // under the header's deadline.
    settings.headerTimeout = shortTimeout;
    TestServer server(settings);
    Client client("127.0.0.1", server.port());
    EXPECT_TRUE(client.closedByServer());
}

TEST(Limits, ExpectContinueGetsTheGoAheadBeforeTheBody) {
    TestServer server;
    Client client("127.0.0.1", server.port());
    // Only the header is sent, announcing 4 bytes. A server that waited for the body before
    // answering would leave both sides waiting.
    ASSERT_TRUE(client.send(
        head("POST /echo HTTP/1.1", {{"Content-Length", "4"}, {"Expect", "100-continue"}})));
    ASSERT_TRUE(client.readUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    ASSERT_TRUE(client.send("abcd"));
    // What came with the 100 stays for the final answer.
    const auto interim = client.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(reply->body).at("body"), "abcd");
}

} // namespace
} // namespace ruvposd::test
