// One client connection: reads requests one after another under the
// limits and guards, hands the ones that pass to the Router, writes the
// answers in order, or becomes an event stream. Every step runs on the
// connection's strand.
#ifndef RUVPOSD_SESSION_H
#define RUVPOSD_SESSION_H

#include "ServerCore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <deque>
#include <optional>

namespace ruvposd {

class Session : public std::enable_shared_from_this<Session> {
  public:
    using Socket = boost::asio::ip::tcp::socket;
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // `counted`: the session holds one of the server's connection places.
    Session(std::shared_ptr<ServerCore> core, Socket socket, Strand strand, bool counted);
    ~Session();

    // Serves requests, or, when the server has no place left, answers with
    // `refusal` and closes. Called once, from any thread.
    void start(std::optional<HttpResponse> refusal);
    // Closes the connection now, from any thread.
    void abort();

  private:
    friend class Responder;
    friend class StreamSink;
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using Expiry = void (Session::*)();

    void awaitRequest();
    void readHeader();
    void readHeaderPart();
    void onHeader(boost::system::error_code error);
    void readBody();
    void onBody(boost::system::error_code error);
    void dispatch();
    void deliver(HttpResponse answer);
    // An answer that ends the connection when `keepAlive` is false.
    void answer(HttpResponse response, bool keepAlive);
    void refuse(int status, const char* code, const std::string& message);
    void readFailed(boost::system::error_code error);
    void lingerClose();
    void drain();
    void openStream(const HttpRequest& request);
    void enqueue(std::string bytes);
    void flush();
    void keepStreamAlive();
    void closeNow();

    void arm(std::chrono::milliseconds after, Expiry expiry);
    void disarm();
    void cancelIo();

    const std::shared_ptr<ServerCore> core; // first: outlives the socket and timer
    const Strand strand;
    Socket socket;
    boost::asio::steady_timer timer;
    const bool counted;
    boost::beast::flat_buffer buffer;
    std::optional<Parser> parser;
    std::shared_ptr<void> writing; // the message of the write in flight
    std::string allowedOrigin;     // the request's Origin, when it is allowed
    unsigned deadline = 0;         // the current timer's number
    std::size_t headerBytes = 0;   // of the header being read
    bool timedOut = false;
    bool firstRequest = true;
    bool awaitingRouter = false;
    bool countedStream = false;
    std::atomic<bool> closed{false};
    // An event stream's bytes not yet written, in order.
    std::deque<std::string> backlog;
    std::size_t backlogBytes = 0;
    bool flushing = false;
};

} // namespace ruvposd

#endif
