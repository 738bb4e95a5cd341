// A server on loopback with a small Router of the tests' own: it answers
// /echo with what it was given, keeps /defer's Respond for the test, drops
// /drop's unanswered, and opens an event stream for /events.
#ifndef RUVPOSD_TESTSERVER_H
#define RUVPOSD_TESTSERVER_H

#include "HttpServer.h"
#include "TestClient.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ruvposd::test {

constexpr const char* testToken = "c2VjcmV0LXRva2VuLW9mLXRoZS10ZXN0cw";

class TestRouter : public Router {
  public:
    void handle(const HttpRequest& request, Respond respond) override;
    bool opensStream(const HttpRequest& request) const override;
    void stream(const HttpRequest& request, std::shared_ptr<EventSink> sink) override;
    // /page/... stands for the files that hold no data.
    bool isPublic(const HttpRequest& request) const override;

    std::vector<HttpRequest> seen() const;
    std::size_t handled() const { return seen().size(); }
    // The index-th stream's sink or /defer's Respond, once there.
    std::shared_ptr<EventSink> sink(std::size_t index);
    Respond deferred(std::size_t index);

  private:
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<HttpRequest> requests;
    std::vector<std::shared_ptr<EventSink>> sinks;
    std::vector<Respond> waiting;
};

// Settings for one IPv4 loopback endpoint on a port the system picks.
ServerSettings testSettings();

struct TestServer {
    explicit TestServer(ServerSettings settings = testSettings());
    unsigned short port(std::size_t endpoint = 0) const { return server.bound().at(endpoint).port; }
    TestRouter router;
    HttpServer server;
};

// The headers of a request that passes every guard, and `extra`.
Headers authorized(const Headers& extra = {});

// Polls `condition` until it holds or patience runs out.
template <typename Condition> bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace ruvposd::test

#endif
