// What the server and each of its connections share: the settings, the
// Router, the I/O context and the counts the caps are checked against.
#ifndef RUVPOSD_SERVERCORE_H
#define RUVPOSD_SERVERCORE_H

#include "HttpServer.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace ruvposd {

class Session;

struct ServerCore {
    ServerCore(ServerSettings serverSettings, Router& serverRouter)
        : settings(std::move(serverSettings)), router(serverRouter) {}

    // Keeps a session until it ends or the server stops; false once the
    // server is stopping, and the session closes at once.
    bool enlist(const std::shared_ptr<Session>& session);
    void release(const std::shared_ptr<Session>& session);
    // Marks the server stopping and hands over every session still kept.
    std::unordered_set<std::shared_ptr<Session>> stopAll();
    bool stopped() const { return stopping.load(); }

    const ServerSettings settings;
    Router& router;
    boost::asio::io_context context;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};

  private:
    std::mutex mutex;
    std::atomic<bool> stopping{false};
    std::unordered_set<std::shared_ptr<Session>> sessions;
};

} // namespace ruvposd

#endif
