// The service's HTTP side: Boost.Beast on loopback, with the guards every
// request passes before the API sees it (Host, Origin, the token, the
// limits) and the event streams.
#ifndef RUVPOSD_HTTPSERVER_H
#define RUVPOSD_HTTPSERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvposd {

struct HttpRequest {
    std::string method;                         // "GET"
    std::string path;                           // "/v1/operations/7", without the query
    std::map<std::string, std::string> query;   // decoded; a repeated name keeps its last value
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The header's value, or "" when the request has none.
    std::string header(const std::string& lowerCaseName) const;
};

struct HttpResponse {
    int status = 200;
    std::string body; // JSON unless contentType says otherwise
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request; call it once, from any thread, now or later
// (a request that waits for an operation's end answers when it ends).
using Respond = std::function<void(HttpResponse)>;

// The far end of an event stream. send() queues bytes for the client and
// never blocks; open() turns false once the client has gone or the server
// stops, and the stream's owner drops the sink then.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void send(std::string bytes) = 0;
    virtual bool open() const = 0;
};

class Router {
  public:
    virtual ~Router() = default;
    // A request that passed every guard. `respond` may outlive this call.
    virtual void handle(const HttpRequest& request, Respond respond) = 0;
    // Whether the request opens an event stream (GET /v1/events).
    virtual bool opensStream(const HttpRequest& request) const = 0;
    // An event stream whose header is written: the router keeps `sink` and
    // sends it events until it closes.
    virtual void stream(const HttpRequest& request, std::shared_ptr<EventSink> sink) = 0;
    // Whether a GET of this path is served without the token: files that
    // hold no data (the technician's page). The Host check still applies.
    virtual bool isPublic(const HttpRequest&) const { return false; }
};

struct Endpoint {
    std::string address; // "127.0.0.1", "::1"
    unsigned short port = 0;
};

struct ServerSettings {
    std::vector<Endpoint> listen;
    std::string token; // Authorization: Bearer TOKEN, compared in constant time
    // Host names besides the loopback names that the Host header may carry
    // (a reverse proxy's name); otherwise 421.
    std::vector<std::string> allowedHosts;
    // Origins ("https://pos.example") whose requests are served and whose
    // CORS preflights are answered; a request with another Origin gets 403.
    std::vector<std::string> allowedOrigins;
    std::size_t bodyLimit = 16 * 1024;
    std::size_t headerLimit = 8 * 1024;
    std::chrono::milliseconds headerTimeout{10000}; // the whole header, from the first byte
    std::chrono::milliseconds bodyTimeout{10000};
    std::chrono::milliseconds idleTimeout{60000}; // between requests of a kept-alive connection
    std::size_t maxConnections = 512;
    std::size_t maxStreams = 64;
    // A comment line on every event stream this often, so that a client
    // that vanished without closing is noticed by the failing write.
    std::chrono::milliseconds streamKeepAlive{15000};
    // Bytes an event stream may fall behind before its client is dropped.
    std::size_t streamBacklog = 1024 * 1024;
    int threads = 4;
};

// The address is held by another program; the text names it when it can.
class BindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HttpServer {
  public:
    HttpServer(ServerSettings settings, Router& router);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds every endpoint exclusively (no SO_REUSEPORT; SO_EXCLUSIVEADDRUSE
    // on Windows) and starts serving on the server's threads. Throws
    // BindError, binding nothing, when one cannot be bound.
    void start();
    // The bound port of each endpoint, in order (port 0 asks the system).
    std::vector<Endpoint> bound() const;
    // Stops accepting, closes every connection and stream, joins the threads.
    // Not from one of the server's own threads (a Router's handler).
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace ruvposd

#endif
