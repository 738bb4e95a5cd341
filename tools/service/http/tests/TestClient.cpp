/*
 * Sends hand-built HTTP over a blocking TCP socket and parses the replies. fill() appends arriving
 * bytes to pending; read() cuts one reply off its front and leaves any surplus for the next read()
 * or readUntil(). closedByServer() bypasses pending and discards what it receives, so it belongs
 * after the other reads. Each of these waits fixes one deadline at its start, however many reads
 * it takes. Failures, a refused connection included, show in return values and not as exceptions.
 */
#include "TestClient.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ruvposd::test {

namespace {

std::string lowered(std::string text) {
    // tolower() is undefined for a negative char, hence the cast through unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int remainingMs(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Never negative, because poll() takes a negative time-out as no limit at all.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::string Reply::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string httpRequest(const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // With an empty body no length is added, so a test can put a false Content-Length among the
    // headers.
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

Client::Client(const std::string& address, unsigned short port, int receiveBuffer) {
    // Only an IPv6 literal holds a colon. Names are not resolved; the address must be numeric.
    const bool v6 = address.find(':') != std::string::npos;
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int result = -1;
    if (v6) {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } else {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    if (result != 0)
        close();
}

Client::~Client() {
    close();
}

void Client::close() {
    if (fd >= 0)
        ::close(fd);
    // Makes a second close(), such as the destructor's, do nothing instead of closing a descriptor
    // number that may be in use again.
    fd = -1;
}

bool Client::send(std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has ended could kill the test
        // process with SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return fd >= 0;
}

bool Client::trickle(std::string_view bytes, std::chrono::milliseconds pause) {
    for (char byte : bytes) {
        // The poll is both the pause and the check for an answer; a connection that ends also
        // wakes it.
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(pause.count())) > 0)
            return true;
        // A failed send means the connection is gone, which counts as an answer.
        if (!send(std::string_view(&byte, 1)))
            return true;
    }
    return false;
}

bool Client::fill(std::chrono::steady_clock::time_point until) {
    if (fd < 0)
        return false;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, remainingMs(until)) <= 0)
        return false;
    char chunk[16384];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    pending.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<Reply> Client::read(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(until))
            return std::nullopt;
    Reply reply;
    // The head keeps its last line's CRLF, so the loop below finds an end for each line. For
    // "HTTP/1.1 200 OK", "A: b" and the blank line, end is 21: head is 23 bytes, 25 leave pending,
    // and the loop runs once, from 17 to 21.
    const std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0)
        return std::nullopt;
    reply.status = std::atoi(statusLine.c_str() + 9);
    for (std::size_t at = lineEnd + 2; at < head.size(); at = lineEnd + 2) {
        lineEnd = head.find("\r\n", at);
        const std::string line = head.substr(at, lineEnd - at);
        const std::size_t colon = line.find(':');
        std::string name = lowered(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // A value of nothing but spaces becomes empty, since npos erases it all.
        value.erase(0, value.find_first_not_of(' '));
        std::string& slot = reply.headers[name];
        slot = slot.empty() ? value : slot + ", " + value;
    }
    if (reply.has("content-length")) {
        const std::size_t length = std::stoul(reply.header("content-length"));
        while (pending.size() < length)
            if (!fill(until))
                return std::nullopt;
        reply.body = pending.substr(0, length);
        pending.erase(0, length);
    } else if (reply.status >= 200 && reply.status != 204 &&
               reply.header("content-type") != "text/event-stream") {
        // With no length given, the body runs until the connection ends or the time is up. Event
        // streams skip this, so their bytes stay in pending.
        while (fill(until)) {
        }
        reply.body = std::move(pending);
        pending.clear();
    }
    return reply;
}

bool Client::readUntil(std::string_view marker, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The whole buffer is searched each time, so a marker split across two reads is found, and one
    // that came earlier matches at once. Nothing is removed.
    while (pending.find(marker) == std::string::npos)
        if (!fill(until))
            return false;
    return true;
}

bool Client::closedByServer(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (fd >= 0) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, remainingMs(until)) <= 0)
            return false;
        char chunk[4096];
        // A reset counts as an end just like an orderly close.
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
    return true;
}

} // namespace ruvposd::test
