// Many at once: 50 event streams open while 200 clients are answered, and
// every stream still gets what the Router sends. No timing is asserted.
#include "TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace ruvposd::test {
namespace {

// Far more streams than the four server threads set below. If an open stream kept a thread to
// itself, no thread would be left for the 200 clients.
constexpr int streamCount = 50;
constexpr int clientCount = 200;

TEST(Load, TwoHundredClientsAndFiftyStreamsAreAllAnswered) {
    ServerSettings settings = testSettings();
    settings.threads = 4;
    TestServer server(settings);
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < streamCount; ++i) {
        streams.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
        ASSERT_TRUE(streams.back()->send(httpRequest("GET", "/events", authorized())));
    }
    std::vector<std::shared_ptr<EventSink>> sinks;
    // Collecting all the sinks before any client starts makes sure that the streams are open under
    // the load. Sinks may come in another order than the streams, which does no harm, as the same
    // event goes to all.
    for (int i = 0; i < streamCount; ++i) {
        sinks.push_back(server.router.sink(static_cast<std::size_t>(i)));
        ASSERT_TRUE(sinks.back());
    }

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.emplace_back([&, i] {
            Client client("127.0.0.1", server.port());
            if (!client.send(httpRequest("GET", "/echo?client=" + std::to_string(i), authorized())))
                return;
            const auto reply = client.read();
            // The quotes around the number keep client 1 from accepting the answer meant for
            // client 12.
            if (reply && reply->status == 200 &&
                reply->body.find("\"client\":\"" + std::to_string(i) + "\"") != std::string::npos)
                ++answered;
        });
    // Sent before the joins, so that events and answers compete for the same threads.
    for (auto& sink : sinks)
        sink->send("id: 1\ndata: during\n\n");
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered.load(), clientCount);

    for (auto& stream : streams) {
        // The first read takes the head of the stream's answer; the event is looked for after it.
        ASSERT_TRUE(stream->read());
        EXPECT_TRUE(stream->readUntil("id: 1\ndata: during\n\n"));
    }
}

} // namespace
} // namespace ruvposd::test
