// Binding: each loopback endpoint served, and a port that another listener
// holds refused with the holder's name, leaving nothing bound.
#include "TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ruvposd::test {
namespace {

// A socket bound (and listening) on address:port, or -1; port 0 asks the
// system and `port` receives the one chosen.
int listenOn(const std::string& address, unsigned short& port) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage is big enough and aligned for either family. Zeroing it leaves the fields
    // not set below, such as the IPv6 scope id, at 0.
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    // On failure the descriptor is closed here and `port` keeps the value passed in, so the caller
    // has nothing to release. On success the caller owns the descriptor.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the system picks the port during bind, and only the bound socket can tell which
    // one. The call overwrites `storage`, which is then read back through the same family's
    // struct.
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// The name the kernel holds for this process. Both servers in the refusal test live in the test
// process, so this is also the name of the port's holder. getline drops the trailing newline,
// which would otherwise spoil the comparison with the message.
std::string ownName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string printed(const std::string& address, unsigned short port) {
    const std::string text = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return text + ":" + std::to_string(port);
}

TEST(Bind, SecondServerOnAPortIsRefusedNamingTheFirstAndHoldsNothing) {
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        ServerSettings settings = testSettings();
        settings.listen = {{address, 0}};
        TestServer first(settings);
        // A port that is free now, for the endpoint bound before the failing one.
        unsigned short spare = 0;
        // Listening with port 0 finds a free port. The probe is closed at once so that the second
        // server can take that port.
        const int probe = listenOn(address, spare);
        ASSERT_GE(probe, 0);
        ::close(probe);

        // The order matters: the free endpoint comes first, so that something is already bound
        // when the occupied one fails and there is a binding to undo.
        settings.listen = {{address, spare}, {address, first.port()}};
        TestRouter router;
        HttpServer second(settings, router);
        try {
            second.start();
            FAIL() << "the second server bound a port in use";
        } catch (const BindError& error) {
            EXPECT_EQ(std::string(error.what()), printed(address, first.port()) + " is in use by " +
                                                     ownName() + " (pid " +
                                                     std::to_string(getpid()) + ")");
        }
        // The rollback is checked from two sides: what the server reports as bound, and whether
        // the system lets the spare port be bound again.
        EXPECT_TRUE(second.bound().empty());
        unsigned short again = spare;
        const int rebound = listenOn(address, again);
        EXPECT_GE(rebound, 0) << "the endpoint bound before the failure is still held";
        if (rebound >= 0)
            ::close(rebound);
        // The first server still serves.
        Client client(address, first.port());
        ASSERT_TRUE(client.send(httpRequest("GET", "/echo", authorized())));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

// Endpoints take numeric addresses, so a host name is refused rather than resolved. The server is
// constructed outside the EXPECT_THROW: the refusal has to come from start().
TEST(Bind, AddressThatIsNotOneIsRefused) {
    ServerSettings settings = testSettings();
    settings.listen = {{"localhost", 0}};
    TestRouter router;
    HttpServer server(settings, router);
    EXPECT_THROW(server.start(), BindError);
}

TEST(Bind, BothLoopbackAddressesAreServed) {
    ServerSettings settings = testSettings();
    settings.listen = {{"127.0.0.1", 0}, {"::1", 0}};
    TestServer server(settings);
    // An ASSERT, because the loop below indexes bound() up to 1. The entries are expected in the
    // order of settings.listen, which lets one index pair them.
    ASSERT_EQ(server.server.bound().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string address = settings.listen[i].address;
        SCOPED_TRACE(address);
        EXPECT_EQ(server.server.bound()[i].address, address);
        EXPECT_NE(server.port(i), 0);
        Client client(address, server.port(i));
        ASSERT_TRUE(client.send(httpRequest("GET", "/echo", authorized())));
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

} // namespace
} // namespace ruvposd::test
