// The operations' rules: one dialogue at a time, each journalled before the
// terminal is touched and at every step before it is announced; the same
// Idempotency-Key never starts a second dialogue; an unknown outcome stays
// until a person resolves it.
#ifndef RUVPOSD_SERVICE_H
#define RUVPOSD_SERVICE_H

#include "DialogueWorker.h"
#include "EventHub.h"
#include "Journal.h"
#include "Requests.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace ruvposd {

class Service {
  public:
    Service(LineSettings line, Journal& journal, EventHub& events, DialogueWorker& worker);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The rows a stop left running, ended by the journal's rule. Call once,
    // before serving.
    std::vector<OperationRecord> recover();

    struct Started {
        OperationRecord record;
        bool created = false;
    };
    // POST /v1/operations. Throws ApiError: 409 terminal_busy, 422
    // idempotency_key_reused, 503 journal_unavailable or shutting_down.
    Started start(const std::string& key, const OperationRequest& request);
    // Calls `done` once the operation has ended: now when it has, else from
    // the thread that ends it.
    void whenEnded(std::int64_t id, std::function<void(const OperationRecord&)> done);

    OperationRecord operation(std::int64_t id) const; // 404 not_found
    std::vector<OperationRecord> operations(std::int64_t since, int limit) const;
    nlohmann::json terminal() const;

    // POST /v1/terminal/test: `done` gets the answer's status and body.
    void testConnection(std::function<void(int, nlohmann::json)> done);
    OperationRecord resolve(std::int64_t id, const ResolveRequest& request);
    OperationRecord abandon(std::int64_t id);

    // New operations are refused from now; returns once no dialogue runs.
    void shutDown();

  private:
    class OperationListener;
    class TestListener;
    struct Running {
        std::int64_t id = 0; // 0 for a test of the connection
        std::string key;
        const ruvcli::Operation* operation = nullptr;
        bool writeRefused = false;
        OperationRecord record; // as journalled so far
    };

    // Commits a step and announces it, in the order of the journal.
    template <typename Commit> std::int64_t record(Commit commit);
    void step(Phase phase);
    bool mayWrite();
    void ended(const DialogueEnd& end);
    std::optional<OperationRecord> unsavedEnd(std::int64_t id) const;
    void saveUnsaved();
    // Throws 503 shutting_down or 409 terminal_busy.
    void refuseWhileBusy() const;

    LineSettings line;
    Journal& journal;
    EventHub& events;
    DialogueWorker& worker;
    std::unique_ptr<OperationListener> listener;
    std::unique_ptr<TestListener> test;

    // Held by whatever starts or abandons a dialogue, so that an abandon
    // never reaches a dialogue started after it looked.
    std::mutex controlling;

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::optional<Running> running;
    bool shuttingDown = false;
    nlohmann::json lastDialogue = nullptr;
    std::map<std::int64_t, std::vector<std::function<void(const OperationRecord&)>>> waiters;
    // Ends that the journal could not take: served from here, written
    // before the next operation may start.
    std::map<std::int64_t, OperationRecord> unsaved;
    // Held from a step's commit to its announcement.
    std::mutex writing;
};

} // namespace ruvposd

#endif
