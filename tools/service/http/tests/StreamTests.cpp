// Event streams: the header, the Router's bytes in order, the keep-alive
// comment, and the sink's open() turning false when the client goes, falls
// too far behind, or the server stops.
#include "TestServer.h"

#include <gtest/gtest.h>

namespace ruvposd::test {
namespace {

// Drives event streams over a loopback server from both ends: a test writes into the router's sink
// and looks at what the client gets, or ends one side and watches the other. Stream sends the
// request, reads the reply's header and only then fetches the sink. Sinks are numbered by arrival,
// so a second Stream on the same server takes index 1. A step that fails leaves its member empty,
// so the tests assert on it before use.
struct Stream {
    explicit Stream(TestServer& server, std::size_t index, const Headers& extra = {})
        : client("127.0.0.1", server.port()) {
        if (client.send(httpRequest("GET", "/events", authorized(extra))))
            reply = client.read();
        if (reply)
            sink = server.router.sink(index);
    }
    Client client;
    std::optional<Reply> reply;
    std::shared_ptr<EventSink> sink;
};

TEST(Streams, ClientReceivesTheRouterBytesInOrderUnderTheStreamHeader) {
    ServerSettings settings = testSettings();
    settings.allowedOrigins = {"https://pos.example"};
    TestServer server(settings);
    Stream stream(server, 0, {{"Origin", "https://pos.example"}});
    ASSERT_TRUE(stream.reply);
    EXPECT_EQ(stream.reply->status, 200);
    EXPECT_EQ(stream.reply->header("content-type"), "text/event-stream");
    EXPECT_EQ(stream.reply->header("cache-control"), "no-store");
    EXPECT_EQ(stream.reply->header("access-control-allow-origin"), "https://pos.example");
    EXPECT_FALSE(stream.reply->has("content-length"));
    EXPECT_FALSE(stream.reply->has("set-cookie"));
    ASSERT_TRUE(stream.sink);
    EXPECT_TRUE(stream.sink->open());
    std::string expected;
    for (int id = 1; id <= 100; ++id) {
        const std::string event =
            "id: " + std::to_string(id) + "\ndata: {\"n\":" + std::to_string(id) + "}\n\n";
        stream.sink->send(event);
        expected += event;
    }
    ASSERT_TRUE(stream.client.readUntil("id: 100\n"));
    ASSERT_TRUE(stream.client.readUntil("}\n\n"));
    // read() has already taken the header out of received(), so only events are left to compare; a
    // keep-alive comment among them would break the equality.
    EXPECT_EQ(stream.client.received(), expected);
}

TEST(Streams, QuietStreamGetsKeepAliveComments) {
    ServerSettings settings = testSettings();
    settings.streamKeepAlive = std::chrono::milliseconds(50);
    TestServer server(settings);
    Stream stream(server, 0);
    ASSERT_TRUE(stream.reply);
    ASSERT_TRUE(stream.client.readUntil(": keep-alive\n\n: keep-alive\n\n"));
}

TEST(Streams, SinkClosesWhenTheClientGoes) {
    TestServer server;
    Stream stream(server, 0);
    ASSERT_TRUE(stream.sink);
    EXPECT_TRUE(stream.sink->open());
    stream.client.close();
    // The server notices the closed socket on its own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return !stream.sink->open(); }));
    stream.sink->send("data: after\n\n"); // dropped, no harm
}

TEST(Streams, ClientThatReadsNothingIsDroppedOnceFarBehind) {
    ServerSettings settings = testSettings();
    settings.streamBacklog = 64 * 1024;
    TestServer server(settings);
    Client client("127.0.0.1", server.port(), 4096);
    ASSERT_TRUE(client.send(httpRequest("GET", "/events", authorized())));
    // No reply is read here, so this wait is what shows that the stream has opened.
    const auto sink = server.router.sink(0);
    ASSERT_TRUE(sink);
    const std::string event = "data: " + std::string(1000, 'e') + "\n\n";
    // Far more than the socket buffers on both sides can hold.
    std::size_t sent = 0;
    // The cap ends the loop even if the sink never closes.
    while (sink->open() && sent < 64u * 1024 * 1024) {
        sink->send(event);
        sent += event.size();
        // True once for each 64 KiB passed: an event is 1008 bytes, so 66 of them make 66528,
        // remainder 992. The short sleep lets the server's threads run.
        if (sent % (64 * 1024) < event.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(eventually([&] { return !sink->open(); }));
    EXPECT_TRUE(client.closedByServer());
}

TEST(Streams, StopEndsEveryStream) {
    TestServer server;
    Stream first(server, 0);
    Stream second(server, 1);
    ASSERT_TRUE(first.sink && second.sink);
    server.server.stop();
    for (Stream* stream : {&first, &second}) {
        // Checked without polling: the sinks must already be closed when stop() returns.
        EXPECT_FALSE(stream->sink->open());
        EXPECT_TRUE(stream->client.closedByServer());
    }
}

} // namespace
} // namespace ruvposd::test
