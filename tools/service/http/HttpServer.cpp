/*
 * Binds the configured addresses, accepts connections on a pool of threads that run one
 * io_context, and shuts it all down in order. Each listener keeps one accept pending and renews it
 * after each connection, which goes to a Session on its own strand. ServerCore is shared by the
 * server, its threads and the sessions, and its mutex guards the session set and the stopping
 * flag. start() binds before it launches threads; stop() raises the flag, closes listeners and
 * sessions, then lets the threads run dry and joins them.
 */
#include "HttpServer.h"

#include "Guards.h"
#include "PortHolder.h"
#include "Session.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <cstring>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace ruvposd {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

// The flag is tested and the session inserted under the lock that stopAll() takes, so a session is
// either in the set stopAll() hands back or refused here; none slips between.
bool ServerCore::enlist(const std::shared_ptr<Session>& session) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return false;
    sessions.insert(session);
    return true;
}

void ServerCore::release(const std::shared_ptr<Session>& session) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(session);
}

std::unordered_set<std::shared_ptr<Session>> ServerCore::stopAll() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    // The set is swapped out so that the caller can abort the sessions after the mutex is free. A
    // release() that comes later finds nothing to erase, which is harmless.
    std::unordered_set<std::shared_ptr<Session>> kept;
    kept.swap(sessions);
    return kept;
}

namespace {

// After accept() fails (no descriptors left, say), the next try waits this
// long instead of spinning.
constexpr std::chrono::milliseconds acceptRetry{100};

// The strand is declared first because members are built in declaration order and both the
// acceptor and the timer are constructed from it.
struct Listener {
    explicit Listener(net::io_context& context)
        : strand(net::make_strand(context)), acceptor(strand), retry(strand) {}
    Session::Strand strand;
    tcp::acceptor acceptor;
    net::steady_timer retry;
};

std::string printed(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// to_bytes() gives network order. An IPv4 address fills the first 4 bytes and the rest stay zero;
// the port is in host order.
ListenAddress listenAddress(const tcp::endpoint& endpoint) {
    ListenAddress address;
    address.port = endpoint.port();
    address.v6 = endpoint.address().is_v6();
    if (address.v6) {
        const auto bytes = endpoint.address().to_v6().to_bytes();
        std::memcpy(address.bytes.data(), bytes.data(), bytes.size());
    } else {
        const auto bytes = endpoint.address().to_v4().to_bytes();
        std::memcpy(address.bytes.data(), bytes.data(), bytes.size());
    }
    return address;
}

std::string bindFailure(const tcp::endpoint& endpoint, const error_code& error) {
    // Windows answers a port held exclusively with "access denied".
    if (error == net::error::address_in_use || error == net::error::access_denied) {
        const std::string holder = portHolder(listenAddress(endpoint));
        if (!holder.empty())
            return printed(endpoint) + " is in use by " + holder;
        // Access denied with no known holder falls through to the system's own message, since it
        // can have causes other than a port in use.
        if (error == net::error::address_in_use)
            return printed(endpoint) + " is in use by another program";
    }
    return printed(endpoint) + " cannot be listened on: " + error.message();
}

// The port is ours alone. Windows: SO_EXCLUSIVEADDRUSE, so that no other
// socket can bind it, not even one asking for SO_REUSEADDR (which is never
// set here: there it would let another program take the port over).
// Linux: no SO_REUSEPORT; SO_REUSEADDR lets a restarted service bind while
// the old connections sit in TIME_WAIT, and never lets a second listener
// bind a port that has one.
void makeExclusive(tcp::acceptor& acceptor, error_code& error) {
#ifdef _WIN32
    const BOOL on = TRUE;
    if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
        error = error_code(WSAGetLastError(), net::error::get_system_category());
#else
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
}

} // namespace

struct HttpServer::Impl {
    Impl(ServerSettings settings, Router& router)
        : core(std::make_shared<ServerCore>(std::move(settings), router)) {}

    void bindAll();
    void accept(Listener& listener);

    std::shared_ptr<ServerCore> core;
    // Declared after core and so destroyed before it: acceptors and timers must go while their
    // io_context still exists.
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<Endpoint> endpoints;
    // Keeps run() from returning while no handler is pending; stop() resets it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    // Plain flags without a lock, so start() and stop() must not run at the same time.
    bool started = false;
    bool stopped = false;
};

// Each step runs only if the ones before it succeeded, so the first error is the one reported. The
// socket options have to be set between open() and bind() to affect the bind.
void HttpServer::Impl::bindAll() {
    for (const Endpoint& wanted : core->settings.listen) {
        error_code error;
        const auto address = net::ip::make_address(wanted.address, error);
        if (error) {
            listeners.clear();
            throw BindError(wanted.address + " is not an IP address");
        }
        const tcp::endpoint endpoint(address, wanted.port);
        auto listener = std::make_unique<Listener>(core->context);
        tcp::acceptor& acceptor = listener->acceptor;
        acceptor.open(endpoint.protocol(), error);
        if (!error)
            makeExclusive(acceptor, error);
        if (!error && address.is_v6())
            acceptor.set_option(net::ip::v6_only(true), error);
        if (!error)
            acceptor.bind(endpoint, error);
        if (!error)
            acceptor.listen(net::socket_base::max_listen_connections, error);
        // A wanted port of 0 is replaced here by the one the system chose.
        Endpoint bound = wanted;
        if (!error)
            bound.port = acceptor.local_endpoint(error).port();
        if (error) {
            // The server's own sockets are closed before bindFailure() looks for the holder of the
            // port.
            listener.reset();
            listeners.clear();
            endpoints.clear();
            throw BindError(bindFailure(endpoint, error));
        }
        endpoints.push_back(bound);
        listeners.push_back(std::move(listener));
    }
}

void HttpServer::Impl::accept(Listener& listener) {
    // One strand per connection: its handlers run one at a time, while different connections
    // proceed in parallel.
    auto strand = net::make_strand(core->context);
    listener.acceptor.async_accept(strand, [this, &listener, strand](error_code error,
                                                                     tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error. Returning here ends the
        // loop instead of taking that error for one worth a retry.
        if (core->stopped() || !listener.acceptor.is_open())
            return;
        if (error) {
            listener.retry.expires_after(acceptRetry);
            listener.retry.async_wait([this, &listener](error_code failure) {
                if (!failure)
                    accept(listener);
            });
            return;
        }
        // fetch_add returns the count before the addition, so with a limit of 512 the 512th
        // connection sees 511 and is placed, and the 513th sees 512 and gives its count back.
        // Adding first makes test and claim one step for listeners on different threads.
        const bool placed = core->connections.fetch_add(1) < core->settings.maxConnections;
        if (!placed)
            --core->connections;
        auto session = std::make_shared<Session>(core, std::move(socket), strand, placed);
        std::optional<HttpResponse> refusal;
        if (!placed)
            refusal = errorResponse(503, "too_many_connections", "too many connections are open");
        session->start(std::move(refusal));
        accept(listener);
    });
}

HttpServer::HttpServer(ServerSettings settings, Router& router)
    : impl(std::make_unique<Impl>(std::move(settings), router)) {}

// The threads must be joined before impl goes, as destroying a joinable std::thread ends the
// program.
HttpServer::~HttpServer() {
    stop();
}

void HttpServer::start() {
    if (impl->started)
        return;
    // If this throws, started stays false and stop() has nothing to do.
    impl->bindAll();
    impl->started = true;
    impl->work.emplace(net::make_work_guard(impl->core->context));
    // The acceptor is used on its strand, so the first accept is posted there; it runs once the
    // threads below are up.
    for (auto& listener : impl->listeners)
        net::post(listener->strand, [this, target = listener.get()] { impl->accept(*target); });
    // Zero or a negative setting still gives one thread, without which no handler would run.
    const int count = std::max(1, impl->core->settings.threads);
    for (int i = 0; i < count; ++i)
        impl->threads.emplace_back([core = impl->core] {
            // run() returns normally only when the context is out of work or stopped. After an
            // exception it can be entered again without a restart.
            for (;;) {
                try {
                    core->context.run();
                    return;
                } catch (...) {
                    // A handler's failure ends that handler only.
                }
            }
        });
}

std::vector<Endpoint> HttpServer::bound() const {
    return impl->endpoints;
}

void HttpServer::stop() {
    if (!impl->started || impl->stopped)
        return;
    impl->stopped = true;
    // Comes before the closing, so that a connection accepted meanwhile cannot enlist.
    auto sessions = impl->core->stopAll();
    for (auto& listener : impl->listeners)
        net::post(listener->strand, [target = listener.get()] {
            error_code ignored;
            target->acceptor.close(ignored);
            target->retry.cancel();
        });
    for (const auto& session : sessions)
        session->abort();
    // With the guard gone, run() returns in each thread once the remaining handlers have finished,
    // and the joins can complete.
    impl->work.reset();
    for (auto& thread : impl->threads)
        thread.join();
    impl->threads.clear();
}

} // namespace ruvposd
