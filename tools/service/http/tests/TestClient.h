// A plain client over a loopback socket, written from the raw bytes so that
// the tests can send what no well-behaved client would: huge or slow
// headers, false lengths, broken lines. Every wait has a bound, so a server
// that never answers fails a test instead of hanging it.
#ifndef RUVPOSD_TESTCLIENT_H
#define RUVPOSD_TESTCLIENT_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvposd::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The longest any test waits for something that should happen.
constexpr std::chrono::milliseconds patience{20000};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names; repeats joined by ", "
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const;
};

// "METHOD TARGET HTTP/1.1", the headers, and a Content-Length for a body.
std::string httpRequest(const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body = "");

class Client {
  public:
    // `receiveBuffer` > 0 shrinks the socket's receive buffer before it connects.
    Client(const std::string& address, unsigned short port, int receiveBuffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd >= 0; }
    bool send(std::string_view bytes);
    // Sends one byte at a time, a pause between them, until all are sent or
    // the server answers; true when the server answered.
    bool trickle(std::string_view bytes, std::chrono::milliseconds pause);
    // One whole answer; nothing when the connection ends or time runs out
    // first. An event stream's answer is its header, the rest in received().
    std::optional<Reply> read(std::chrono::milliseconds limit = patience);
    // Reads until `marker` has arrived; received() holds what came.
    bool readUntil(std::string_view marker, std::chrono::milliseconds limit = patience);
    const std::string& received() const { return pending; }
    // Whether the server ends the connection within the limit; whatever it
    // still sends is dropped.
    bool closedByServer(std::chrono::milliseconds limit = patience);
    void close();

  private:
    // Reads what is there within the limit; false at the end or time-out.
    bool fill(std::chrono::steady_clock::time_point until);
    int fd = -1;
    std::string pending;
};

} // namespace ruvposd::test

#endif
