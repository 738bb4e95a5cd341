// The caps on open connections and on event streams: one over the cap is
// answered 503 and closed, and a place freed is taken again.
#include "TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace ruvposd::test {
namespace {

struct CapCase {
    const char* name;
    const char* target; // what each client asks for
    int okStatus;
    const char* error;
};

const CapCase capCases[] = {
    {"connections", "/echo", 200, "too_many_connections"},
    {"streams", "/events", 200, "too_many_streams"},
};

// A client whose request was answered `status`, or nothing.
std::unique_ptr<Client> served(unsigned short port, const char* target, int& status,
                               std::string& error) {
    auto client = std::make_unique<Client>("127.0.0.1", port);
    if (!client->send(httpRequest("GET", target, authorized())))
        return nullptr;
    const auto reply = client->read();
    if (!reply)
        return nullptr;
    status = reply->status;
    error = reply->status == 503 ? nlohmann::json::parse(reply->body).value("error", "") : "";
    return client;
}

TEST(Caps, OneOverTheCapIsRefusedUntilAPlaceIsFree) {
    for (const auto& cap : capCases) {
        SCOPED_TRACE(cap.name);
        ServerSettings settings = testSettings();
        settings.maxConnections = std::string(cap.name) == "connections" ? 2 : 100;
        settings.maxStreams = 2;
        TestServer server(settings);
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            std::string error;
            held.push_back(served(server.port(), cap.target, status, error));
            ASSERT_TRUE(held.back());
            ASSERT_EQ(status, cap.okStatus);
        }
        int status = 0;
        std::string error;
        auto refused = served(server.port(), cap.target, status, error);
        ASSERT_TRUE(refused);
        EXPECT_EQ(status, 503);
        EXPECT_EQ(error, cap.error);
        EXPECT_TRUE(refused->closedByServer());

        held.front()->close();
        // The server notices the close on its own time; a later client gets in.
        EXPECT_TRUE(eventually([&] {
            int again = 0;
            std::string reason;
            return served(server.port(), cap.target, again, reason) && again == cap.okStatus;
        }));
    }
}

} // namespace
} // namespace ruvposd::test
