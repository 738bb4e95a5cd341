/*
 * Drives one HTTP/1.1 connection as a chain of asynchronous steps, each started when the one
 * before completes. Reading the header and any body leads to dispatch, which hands the request to
 * the Router or turns the connection into an event stream. What the Router sends back is posted to
 * the strand, and answer then loops to awaitRequest or winds down through lingerClose. Request
 * deadlines and the stream's keep-alive share one timer, so a deadline has to be disarmed before
 * the next step starts. Pending handlers own the session, while the Router's side holds it weakly.
 */
#include "Session.h"

#include "Guards.h"
#include "Request.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace ruvposd {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

// How long a closing connection reads and drops what its client still
// sends, so that the answer is not lost to a reset of the connection.
constexpr std::chrono::seconds lingerTime{2};
constexpr std::size_t readChunk = 4096;
// The write refers to these bytes until it completes, so they must outlive the function that
// starts it.
const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
// In the event-stream format a line starting with a colon is a comment: clients skip it, yet it
// keeps an idle connection busy.
const std::string keepAliveComment = ": keep-alive\n\n";

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

std::string lowered(beast::string_view text) {
    std::string out(text.data(), text.size());
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Headers that only the server writes: the framing, caching, CORS, and
// cookies, which this service never sets.
bool serverOwned(const std::string& name) {
    const std::string lower = lowered(name);
    return lower == "set-cookie" || lower == "set-cookie2" || lower == "content-length" ||
           lower == "transfer-encoding" || lower == "connection" || lower == "cache-control" ||
           lower == "vary" || lower.rfind("access-control-", 0) == 0;
}

HttpResponse unauthorized() {
    HttpResponse response =
        errorResponse(401, "unauthorized", "a valid Authorization: Bearer token is required");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

// Carries no origin itself; answer adds the allowed one, together with Vary.
HttpResponse preflight() {
    HttpResponse response;
    response.status = 204;
    response.headers = {
        {"Access-Control-Allow-Methods", "GET, POST"},
        {"Access-Control-Allow-Headers",
         "Authorization, Content-Type, Idempotency-Key, Last-Event-ID"},
        {"Access-Control-Max-Age", "600"},
    };
    return response;
}

} // namespace

// The Respond of one request: answers once, on the connection's strand, if
// the connection is still there; a Respond dropped unanswered answers 500.
class Responder {
  public:
    explicit Responder(std::weak_ptr<Session> target) : session(std::move(target)) {}
    ~Responder() {
        // The exchange lets just one of answer and the destructor send, whichever threads they run
        // on.
        if (!answered.exchange(true)) {
            try {
                send(errorResponse(500, "internal_error", "the request was not answered"));
            } catch (...) {
                // The connection ends unanswered when even that cannot be queued.
            }
        }
    }
    void answer(HttpResponse response) {
        if (!answered.exchange(true))
            send(std::move(response));
    }

  private:
    void send(HttpResponse response) {
        // The lambda takes the weak reference, not `live`, so a queued answer does not prolong the
        // connection. It locks again because the session may end before the strand gets to it.
        if (auto live = session.lock())
            net::post(live->strand, [target = session, response = std::move(response)]() mutable {
                if (auto current = target.lock())
                    current->deliver(std::move(response));
            });
    }
    std::weak_ptr<Session> session;
    std::atomic<bool> answered{false};
};

class StreamSink final : public EventSink {
  public:
    explicit StreamSink(std::weak_ptr<Session> target) : session(std::move(target)) {}
    void send(std::string bytes) override {
        // Spares a post that would be wasted; enqueue checks closed again on the strand.
        if (auto live = session.lock(); live && !live->closed)
            net::post(live->strand, [target = session, bytes = std::move(bytes)]() mutable {
                if (auto current = target.lock())
                    current->enqueue(std::move(bytes));
            });
    }
    // Reads a const pointer and atomic flags, so it needs no hop to the strand.
    bool open() const override {
        const auto live = session.lock();
        return live && !live->closed && !live->core->stopped();
    }

  private:
    std::weak_ptr<Session> session;
};

Session::Session(std::shared_ptr<ServerCore> serverCore, Socket peer, Strand peerStrand,
                 bool holdsPlace)
    : core(std::move(serverCore)), strand(std::move(peerStrand)), socket(std::move(peer)),
      timer(strand), counted(holdsPlace) {}

// Runs when the last reference goes, which can be after closeNow: until its pending handlers are
// gone, a closed session still counts against the caps.
Session::~Session() {
    if (countedStream)
        --core->streams;
    if (counted)
        --core->connections;
}

void Session::start(std::optional<HttpResponse> refusal) {
    net::post(strand, [self = shared_from_this(), refusal = std::move(refusal)]() mutable {
        // Comes before any reading, so that a stopping server can reach every session that waits
        // for input.
        if (!self->core->enlist(self))
            return self->closeNow();
        if (refusal)
            return self->answer(std::move(*refusal), false);
        self->awaitRequest();
    });
}

void Session::abort() {
    net::post(strand, [self = shared_from_this()] { self->closeNow(); });
}

void Session::awaitRequest() {
    const ServerSettings& settings = core->settings;
    // A Beast parser serves one message, so each request gets a new one. The buffer stays, as it
    // may already hold the start of a pipelined request, which then skips the idle wait.
    parser.emplace();
    // The limit is 32 bits wide, so a larger setting is clamped; converted directly, 4294967297
    // would become 1.
    parser->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(settings.headerLimit, std::numeric_limits<std::uint32_t>::max())));
    parser->body_limit(settings.bodyLimit);
    allowedOrigin.clear();
    if (buffer.size() > 0)
        return readHeader();
    // A new connection gets as long for its first byte as for a whole
    // header; a kept-alive one waits for the next request until it idles.
    arm(firstRequest ? settings.headerTimeout : settings.idleTimeout, &Session::cancelIo);
    socket.async_read_some(buffer.prepare(readChunk),
                           [self = shared_from_this()](error_code error, std::size_t length) {
                               self->disarm();
                               // A timeout arrives here as a cancelled read and closes without a
                               // 408, since no request has begun.
                               if (error)
                                   return self->closeNow();
                               self->buffer.commit(length);
                               self->readHeader();
                           });
}

void Session::readHeader() {
    // Armed once for the whole header, so sending it a byte at a time gains a client no time.
    arm(core->settings.headerTimeout, &Session::cancelIo);
    headerBytes = 0;
    readHeaderPart();
}

// The parser's own limit counts the bytes of one read, not the header's
// whole: the header is read a part at a time and its size added up here.
void Session::readHeaderPart() {
    http::async_read_some(
        socket, buffer, *parser, [self = shared_from_this()](error_code error, std::size_t used) {
            self->headerBytes += used;
            // Were the limit 8192, parts of 5000 and 4000 bytes would add up to 9000 and be
            // refused, though neither is over by itself. A read error takes precedence over the
            // sum.
            const bool over = self->headerBytes > self->core->settings.headerLimit;
            if (!error && !self->parser->is_header_done() && !over)
                return self->readHeaderPart();
            self->onHeader(!error && over ? http::error::header_limit : error);
        });
}

void Session::onHeader(error_code error) {
    // cancelIo makes the read fail like a broken connection would; this flag tells them apart. It
    // is copied before refuse, because the answer's own arm resets it.
    const bool late = timedOut;
    disarm();
    if (late)
        return refuse(408, "request_timeout", "the request's header did not arrive in time");
    if (error)
        return readFailed(error);
    firstRequest = false;
    const ServerSettings& settings = core->settings;
    const auto& request = parser->get();
    // With a body still unread the connection cannot be reused: its bytes would be taken for the
    // next request.
    const bool reusable = request.keep_alive() && parser->is_done() && !core->stopped();
    // Serves to check the target and to ask isPublic; dispatch builds the full request later.
    HttpRequest probe;
    // A body is framed by its length or by chunks and nothing else: another
    // transfer coding leaves its end to guesswork, which a proxy in front
    // may guess otherwise (request smuggling).
    const bool strangeCoding =
        request.count(http::field::transfer_encoding) > 0 &&
        (request.count(http::field::transfer_encoding) > 1 ||
         !beast::iequals(request[http::field::transfer_encoding], "chunked"));
    // Two Host fields are refused because the lookup below yields one value and the other would go
    // unchecked.
    if (request.count(http::field::host) > 1 || strangeCoding ||
        !splitTarget(view(request.target()), probe))
        return refuse(400, "bad_request", "the request is not well-formed HTTP/1.1");
    if (!hostAllowed(view(request[http::field::host]), settings.allowedHosts))
        return answer(errorResponse(421, "misdirected_host",
                                    "the Host header must name this machine's loopback address "
                                    "or a configured host"),
                      reusable);
    // Browsers may send Origin to a page's own server too. Such a request needs no entry in
    // allowedOrigins, and allowedOrigin stays empty, so its answer gets no CORS headers.
    const bool sameOrigin =
        request.count(http::field::origin) == 1 &&
        ownOrigin(view(request[http::field::origin]), view(request[http::field::host]));
    if (request.count(http::field::origin) > 0 && !sameOrigin) {
        const auto origin = request[http::field::origin];
        if (request.count(http::field::origin) > 1 ||
            !originAllowed(view(origin), settings.allowedOrigins))
            return answer(errorResponse(403, "origin_not_allowed",
                                        "requests from this origin are not served"),
                          reusable);
        // Set before the token and method checks, so that a page from an allowed origin can read a
        // 401 or 405 as well.
        allowedOrigin.assign(origin.data(), origin.size());
        // Answered ahead of the token check because browsers send a preflight without the
        // Authorization header.
        if (request.method() == http::verb::options &&
            request.count(http::field::access_control_request_method) > 0)
            return answer(preflight(), reusable);
    }
    probe.method = "GET";
    // The probe always says GET, so the real method is tested as well: a POST to a public path
    // still needs the token.
    const bool open = request.method() == http::verb::get && core->router.isPublic(probe);
    if (!open && (request.count(http::field::authorization) != 1 ||
                  !bearerMatches(view(request[http::field::authorization]), settings.token)))
        return answer(unauthorized(), reusable);
    const auto method = request.method();
    if (method != http::verb::get && method != http::verb::post && method != http::verb::options) {
        HttpResponse refusal =
            errorResponse(405, "method_not_allowed", "only GET, POST and OPTIONS are served");
        refusal.headers.emplace_back("Allow", "GET, POST, OPTIONS");
        return answer(std::move(refusal), reusable);
    }
    if (parser->is_done())
        return dispatch();
    // This client holds its body back until told to go on, so a refusal above spares it the
    // upload. Reading starts once the interim line is written, which keeps it from overlapping the
    // final answer.
    if (beast::iequals(request[http::field::expect], "100-continue")) {
        arm(settings.idleTimeout, &Session::closeNow);
        net::async_write(socket, net::buffer(continueLine),
                         [self = shared_from_this()](error_code failure, std::size_t) {
                             self->disarm();
                             if (failure)
                                 return self->closeNow();
                             self->readBody();
                         });
        return;
    }
    readBody();
}

void Session::readBody() {
    arm(core->settings.bodyTimeout, &Session::cancelIo);
    http::async_read(
        socket, buffer, *parser,
        [self = shared_from_this()](error_code error, std::size_t) { self->onBody(error); });
}

void Session::onBody(error_code error) {
    const bool late = timedOut;
    disarm();
    if (late)
        return refuse(408, "request_timeout", "the request's body did not arrive in time");
    if (error)
        return readFailed(error);
    dispatch();
}

void Session::readFailed(error_code error) {
    const ServerSettings& settings = core->settings;
    if (error == http::error::header_limit)
        return refuse(431, "header_too_large",
                      "the request's header is over " + std::to_string(settings.headerLimit) +
                          " bytes");
    if (error == http::error::body_limit)
        return refuse(413, "body_too_large",
                      "the request's body is over " + std::to_string(settings.bodyLimit) +
                          " bytes");
    // The client closed or the connection failed: nobody to answer.
    const bool malformed =
        error.category() == http::make_error_code(http::error::bad_target).category();
    // Parser errors share one category, so anything outside it came from the connection. The two
    // named here belong to it as well, but mean that the client closed, between messages or inside
    // one.
    if (!malformed || error == http::error::end_of_stream || error == http::error::partial_message)
        return closeNow();
    refuse(400, "bad_request", "the request is not well-formed HTTP/1.1");
}

void Session::dispatch() {
    auto& message = parser->get();
    HttpRequest request;
    request.method.assign(message.method_string().data(), message.method_string().size());
    splitTarget(view(message.target()), request);
    // Repeated fields are joined under one lowercase name: "Accept: a" and "accept: b" become "a,
    // b" under "accept".
    for (const auto& field : message) {
        std::string& value = request.headers[lowered(field.name_string())];
        const std::string text(field.value().data(), field.value().size());
        value = value.empty() ? text : value + ", " + text;
    }
    // Only the body is moved out. The parser must stay in place until deliver, which still asks it
    // for keep_alive.
    request.body = std::move(message.body());
    bool stream = false;
    try {
        stream = core->router.opensStream(request);
    } catch (...) {
        return answer(errorResponse(500, "internal_error", "the request could not be answered"),
                      false);
    }
    if (stream)
        return openStream(request);
    // deliver ignores an answer unless this is set. No deadline runs from here until the answer is
    // written, so the Router's time is not limited.
    awaitingRouter = true;
    auto responder = std::make_shared<Responder>(weak_from_this());
    try {
        core->router.handle(request, [responder](HttpResponse response) {
            responder->answer(std::move(response));
        });
    } catch (...) {
        // The Respond's last copy answers 500 unless the Router answered.
    }
}

void Session::deliver(HttpResponse response) {
    if (!awaitingRouter || closed)
        return;
    awaitingRouter = false;
    auto& headers = response.headers;
    // Done here and not in answer, because the Access-Control headers of preflight pass through
    // answer too and must survive.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& header) { return serverOwned(header.first); }),
                  headers.end());
    // 99 or 600 becomes a 500, and the Router's headers and body go with the replaced response.
    if (response.status < 100 || response.status > 599)
        response = errorResponse(500, "internal_error", "the request could not be answered");
    answer(std::move(response), parser->get().keep_alive() && !core->stopped());
}

void Session::answer(HttpResponse response, bool keepAlive) {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(11);
    message->result(static_cast<unsigned>(response.status));
    // insert keeps repeated names as separate fields, while the set calls below replace what is
    // there.
    for (const auto& [name, value] : response.headers)
        message->insert(name, value);
    message->set(http::field::cache_control, "no-store");
    if (!allowedOrigin.empty()) {
        message->set(http::field::access_control_allow_origin, allowedOrigin);
        message->set(http::field::vary, "Origin");
    }
    if (response.status != 204 && response.status != 304)
        message->set(http::field::content_type, response.contentType);
    message->body() = std::move(response.body);
    message->keep_alive(keepAlive);
    message->prepare_payload();
    // async_write refers to the message until it completes, so the session holds it beyond this
    // function.
    writing = message;
    arm(core->settings.idleTimeout, &Session::closeNow);
    http::async_write(socket, *message,
                      [self = shared_from_this(), keepAlive](error_code error, std::size_t) {
                          self->disarm();
                          self->writing.reset();
                          if (error)
                              return self->closeNow();
                          // Asked again because the server may have begun to stop during the
                          // write.
                          if (keepAlive && !self->core->stopped())
                              return self->awaitRequest();
                          self->lingerClose();
                      });
}

void Session::refuse(int status, const char* code, const std::string& message) {
    answer(errorResponse(status, code, message), false);
}

void Session::lingerClose() {
    error_code ignored;
    // Ends the sending side alone, so the client sees the answer finish while drain goes on
    // reading. The deadline is not renewed by what arrives, so a client that keeps sending is cut
    // off all the same.
    socket.shutdown(Socket::shutdown_send, ignored);
    arm(lingerTime, &Session::closeNow);
    drain();
}

void Session::drain() {
    // Emptied before each read, so the buffer does not grow with what is dropped.
    buffer.clear();
    socket.async_read_some(buffer.prepare(readChunk),
                           [self = shared_from_this()](error_code error, std::size_t) {
                               if (error)
                                   return self->closeNow();
                               self->drain();
                           });
}

void Session::openStream(const HttpRequest& request) {
    // Reserving before comparing keeps two sessions from sharing the last place: with 8 allowed
    // and 7 open they see 7 and 8, and the second gives its place back.
    if (core->streams.fetch_add(1) >= core->settings.maxStreams) {
        --core->streams;
        return refuse(503, "too_many_streams", "too many event streams are open");
    }
    countedStream = true;
    // No length: the stream ends with the connection.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n";
    if (!allowedOrigin.empty())
        head += "Access-Control-Allow-Origin: " + allowedOrigin + "\r\nVary: Origin\r\n";
    // Queued before the Router gets the sink, so the head precedes any event.
    enqueue(head + "\r\n");
    keepStreamAlive();
    // Whatever the client sends now is dropped; its end closes the stream.
    drain();
    try {
        core->router.stream(request, std::make_shared<StreamSink>(weak_from_this()));
    } catch (...) {
        // The 200 is already queued, so no error status can follow; closing is what tells the
        // client.
        closeNow();
    }
}

void Session::enqueue(std::string bytes) {
    if (closed)
        return;
    // Includes the piece being written until flush takes it off. Under a limit of 1000, 200 bytes
    // on top of 900 close the stream.
    backlogBytes += bytes.size();
    if (backlogBytes > core->settings.streamBacklog)
        return closeNow(); // a client this far behind is not reading
    backlog.push_back(std::move(bytes));
    flush();
}

void Session::flush() {
    // One write at a time, since overlapping writes could mix their bytes. The front piece stays
    // queued until written because the buffer points into it; push_back on a deque leaves it where
    // it is.
    if (flushing || backlog.empty())
        return;
    flushing = true;
    net::async_write(socket, net::buffer(backlog.front()),
                     [self = shared_from_this()](error_code error, std::size_t) {
                         self->flushing = false;
                         if (error)
                             return self->closeNow();
                         self->backlogBytes -= self->backlog.front().size();
                         self->backlog.pop_front();
                         self->flush();
                     });
}

// Uses the timer without arm's numbering, which works because a stream sets no other deadline.
// Closing ends the loop.
void Session::keepStreamAlive() {
    timer.expires_after(core->settings.streamKeepAlive);
    timer.async_wait([self = shared_from_this()](error_code error) {
        if (error || self->closed)
            return;
        self->enqueue(keepAliveComment);
        self->keepStreamAlive();
    });
}

void Session::closeNow() {
    // Closing the socket fails the pending operations, whose handlers call this again; the
    // exchange makes those calls do nothing.
    if (closed.exchange(true))
        return;
    error_code ignored;
    timer.cancel();
    socket.close(ignored);
    core->release(shared_from_this());
}

void Session::arm(std::chrono::milliseconds after, Expiry expiry) {
    // An expired timer's handler may already be queued and can no longer be cancelled. The number
    // catches it: armed as 5, it finds 6 after a disarm and does nothing.
    const unsigned number = ++deadline;
    timedOut = false;
    timer.expires_after(after);
    timer.async_wait([self = shared_from_this(), number, expiry](error_code error) {
        if (error || number != self->deadline || self->closed)
            return;
        // Set before the expiry, whose cancelled read looks at it in its own handler.
        self->timedOut = true;
        (self.get()->*expiry)();
    });
}

void Session::disarm() {
    ++deadline;
    timer.cancel();
}

// Stops the read but leaves the socket open, so that a 408 can still be written.
void Session::cancelIo() {
    error_code ignored;
    socket.cancel(ignored);
}

} // namespace ruvposd
