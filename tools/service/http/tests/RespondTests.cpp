// A Respond called later, from another thread: answered when the client is
// there, dropped without harm when it left or the server is gone, answered
// 500 when the Router lets it go unanswered, and used once only.
#include "TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace ruvposd::test {
namespace {

HttpResponse answerWith(const std::string& text) {
    HttpResponse response;
    response.body = nlohmann::json{{"answer", text}}.dump();
    return response;
}

TEST(Respond, LaterAnswerFromAnotherThreadReachesTheClient) {
    TestServer server;
    Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.send(httpRequest("POST", "/defer", authorized())));
    Respond respond = server.router.deferred(0);
    ASSERT_TRUE(respond);
    std::thread([respond] {
        respond(answerWith("first"));
        respond(answerWith("second")); // ignored: one answer per request
    }).join();
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(reply->body).at("answer"), "first");
    // The connection serves its next request as usual.
    ASSERT_TRUE(client.send(httpRequest("GET", "/echo", authorized())));
    const auto next = client.read();
    ASSERT_TRUE(next);
    EXPECT_TRUE(nlohmann::json::parse(next->body).contains("path"));
}

TEST(Respond, AnswerAfterTheClientLeftOrTheServerWentIsDropped) {
    Respond afterClient;
    Respond afterServer;
    {
        TestServer server;
        {
            Client client("127.0.0.1", server.port());
            ASSERT_TRUE(client.send(httpRequest("POST", "/defer", authorized())));
            afterClient = server.router.deferred(0);
        }
        {
            Client client("127.0.0.1", server.port());
            ASSERT_TRUE(client.send(httpRequest("POST", "/defer", authorized())));
            afterServer = server.router.deferred(1);
        }
        ASSERT_TRUE(afterClient && afterServer);
        afterClient(answerWith("nobody listens"));
        Client still("127.0.0.1", server.port());
        ASSERT_TRUE(still.send(httpRequest("GET", "/echo", authorized())));
        const auto reply = still.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    afterServer(answerWith("the server is gone"));
}

TEST(Respond, RespondDroppedUnansweredAnswers500) {
    TestServer server;
    Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.send(httpRequest("GET", "/drop", authorized())));
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(nlohmann::json::parse(reply->body).at("error"), "internal_error");
}

} // namespace
} // namespace ruvposd::test
