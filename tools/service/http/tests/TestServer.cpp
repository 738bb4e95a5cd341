/*
 * Records each request and answers by path, keeping sinks and deferred callbacks in order of
 * arrival so that a test can fetch them by index. The server's threads fill these lists while the
 * test's thread reads them, so one mutex guards them all, and arrived wakes a test waiting for an
 * entry.
 */
#include "TestServer.h"

#include <nlohmann/json.hpp>

namespace ruvposd::test {

void TestRouter::handle(const HttpRequest& request, Respond respond) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the path is looked at, so seen() also counts requests left unanswered.
        requests.push_back(request);
        if (request.path == "/defer") {
            waiting.push_back(std::move(respond));
            arrived.notify_all();
            return;
        }
    }
    if (request.path == "/drop")
        return;
    HttpResponse response;
    nlohmann::json echo = {{"method", request.method},
                           {"path", request.path},
                           {"query", request.query},
                           {"headers", request.headers},
                           {"body", request.body}};
    response.body = echo.dump();
    // The server takes these out: no cookies, its own framing and caching.
    response.headers = {
        {"Set-Cookie", "session=1"}, {"Cache-Control", "max-age=3600"}, {"X-Echo", "yes"}};
    // Called with the mutex released, so the callback cannot block other calls into the router.
    respond(std::move(response));
}

bool TestRouter::opensStream(const HttpRequest& request) const {
    return request.path == "/events";
}

bool TestRouter::isPublic(const HttpRequest& request) const {
    // Searching from position 0 only tests the prefix: "/page/a" matches, "/a/page/" does not.
    return request.path.rfind("/page/", 0) == 0;
}

void TestRouter::stream(const HttpRequest& request, std::shared_ptr<EventSink> sink) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
    sinks.push_back(std::move(sink));
    arrived.notify_all();
}

std::vector<HttpRequest> TestRouter::seen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

std::shared_ptr<EventSink> TestRouter::sink(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, patience, [&] { return sinks.size() > index; });
    // Null when patience ran out first; index 1 needs two streams.
    return sinks.size() > index ? sinks[index] : nullptr;
}

Respond TestRouter::deferred(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, patience, [&] { return waiting.size() > index; });
    // Hands out a copy, so the same entry can be fetched again.
    return waiting.size() > index ? waiting[index] : Respond();
}

ServerSettings testSettings() {
    ServerSettings settings;
    settings.listen = {{"127.0.0.1", 0}};
    settings.token = testToken;
    settings.threads = 2;
    return settings;
}

// router is declared before server, so it is built first and destroyed last, outliving the server
// that calls it.
TestServer::TestServer(ServerSettings settings) : server(std::move(settings), router) {
    server.start();
}

Headers authorized(const Headers& extra) {
    Headers headers = {{"Host", "127.0.0.1"},
                       {"Authorization", std::string("Bearer ") + testToken}};
    // Appended, not merged: a name repeated in extra is sent twice.
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
}

} // namespace ruvposd::test
