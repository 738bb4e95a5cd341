/*
 * Runs one terminal dialogue at a time and keeps the journal in step with it. start journals an
 * operation, marks it as running and hands it to the worker, whose callbacks return through a
 * listener to step, mayWrite and ended. Three locks divide the work: controlling covers starting
 * and abandoning a dialogue, writing covers a commit with its event, and mutex guards the state in
 * memory, such as running, unsaved and waiters. An end the journal could not take stays in
 * unsaved, which operation and operations prefer to the row, until a later start writes it.
 */
#include "Service.h"

#include "Log.h"
#include "Outcomes.h"

#include <chrono>
#include <ctime>

namespace ruvposd {
namespace {

// The line as the library sets it; the terminal's view shows it to a
// technician comparing it with the terminal's own settings.
const nlohmann::json lineSettings{
    {"baud", 1200}, {"data_bits", 7}, {"parity", "even"}, {"stop_bits", 2}};

// Used on the paths of start that fail before the worker is called, which is why the outcome can
// be stated as not approved.
ApiError journalUnavailable(const JournalError& failure) {
    return ApiError(503, "journal_unavailable",
                    std::string("nothing was sent to the terminal: ") + failure.what(),
                    {{"outcome", "not_approved"}});
}

// strftime knows no fractions of a second, so the milliseconds are taken from the same reading of
// the clock and appended: 1.005 seconds after the epoch gives "1970-01-01T00:00:01.005Z".
std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#if defined(_WIN32)
    // The two platforms take the arguments in opposite order. Both variants fill the caller's utc,
    // where plain gmtime would share one static buffer between threads.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char withMillis[40];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, static_cast<int>(millis));
    return withMillis;
}

} // namespace

// Passes the worker's callbacks for an operation on to the service. It holds nothing of a single
// dialogue, so one instance serves them all; which operation is meant comes from running.
class Service::OperationListener : public DialogueListener {
  public:
    explicit OperationListener(Service& owner) : service(owner) {}
    void acknowledged(char type) override {
        service.step(type == '1' ? Phase::RequestAcknowledged : Phase::AmountAcknowledged);
    }
    bool mayWrite(char) override { return service.mayWrite(); }
    // The terminal's first frame is its amount request ('3'), which is no
    // step of the journal's; the next one is the reply.
    void received(char type) override {
        if (type != '3')
            service.step(Phase::ReplyReceived);
    }
    void ended(const DialogueEnd& end) override { service.ended(end); }

  private:
    Service& service;
};

// A test of the connection opens and closes the port; it writes nothing.
class Service::TestListener : public DialogueListener {
  public:
    TestListener(Service& owner, std::function<void(int, nlohmann::json)> answer)
        : service(owner), done(std::move(answer)) {}
    void acknowledged(char) override {}
    bool mayWrite(char) override { return false; }
    void received(char) override {}
    void ended(const DialogueEnd& end) override {
        // The HTTP status is 200 even for a failed test; "ok" and "error" tell the client how it
        // went.
        nlohmann::json answer{{"ok", end.kind == DialogueEnd::Kind::Result}};
        if (end.kind == DialogueEnd::Kind::Failure)
            answer["error"] = libraryFailure("testConnection", end.error, service.line.ecrNumber);
        else if (end.kind == DialogueEnd::Kind::Lost)
            answer["error"] = {{"error", "worker_lost"},
                               {"message", "the test ended without an answer: " + end.detail},
                               {"outcome", "not_approved"}};
        // The next test may replace this listener as soon as the terminal
        // is free: only locals are used after that.
        const auto answerTo = std::move(done);
        Service& owner = service;
        {
            const std::lock_guard<std::mutex> hold(owner.mutex);
            owner.running.reset();
        }
        // Wakes shutDown, which may be waiting for this test, and only then gives the answer, with
        // mutex already released so that the callback may use the service.
        owner.idle.notify_all();
        answerTo(200, answer);
    }

  private:
    Service& service;
    std::function<void(int, nlohmann::json)> done;
};

Service::Service(LineSettings settings, Journal& store, EventHub& hub, DialogueWorker& dialogues)
    : line(std::move(settings)), journal(store), events(hub), worker(dialogues),
      listener(std::make_unique<OperationListener>(*this)) {}

// The listener classes are complete only in this file, so the destructor that deletes them has to
// be generated here.
Service::~Service() = default;

std::vector<OperationRecord> Service::recover() {
    const auto recovered = journal.recover();
    for (const auto& record : recovered)
        logLine("operation " + std::to_string(record.id) + " was left running by a stop: now " +
                stateName(record.state));
    return recovered;
}

// Holding writing over both the commit and the publishing keeps events in the order of their
// commits: number 8 cannot be published before 7. A commit that throws publishes nothing. Callers
// must not hold mutex, or status requests would wait for the disk.
template <typename Commit> std::int64_t Service::record(Commit commit) {
    const std::lock_guard<std::mutex> hold(writing);
    const std::int64_t seq = commit();
    events.publish(seq);
    return seq;
}

// Whatever starts a dialogue holds `controlling` throughout, so nothing else
// can take the terminal meanwhile; `mutex` is held only to look and to set,
// never across a commit, so that a status request never waits for the disk.
Service::Started Service::start(const std::string& key, const OperationRequest& request) {
    const std::lock_guard<std::mutex> control(controlling);
    // The same key with the same canonical request is a retry and gets the existing record; with a
    // different request it is refused with 422, so a reused key cannot pass off an old sale as a
    // new one.
    const auto same = [&](const OperationRecord& existing) {
        if (existing.request != request.canonical)
            throw ApiError(422, "idempotency_key_reused",
                           "this Idempotency-Key belongs to operation " +
                               std::to_string(existing.id) +
                               ", a different request: a new sale needs a new key",
                           {{"id", existing.id}});
        return Started{existing, false};
    };
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // The record in memory is looked at first because its phase is set before the journal's
        // row follows. An id of 0 marks a test of the connection, which has no key.
        if (running && running->id != 0 && running->key == key)
            return same(running->record);
    }
    // A retry of an earlier operation is answered even while another runs.
    std::optional<OperationRecord> existing;
    try {
        existing = journal.findByKey(key);
    } catch (const JournalError& failure) {
        throw journalUnavailable(failure);
    }
    if (existing) {
        const std::lock_guard<std::mutex> hold(mutex);
        // unsavedEnd needs mutex held. An end the journal has not taken yet is newer than the row,
        // so it wins.
        return same(unsavedEnd(existing->id).value_or(*existing));
    }
    // Comes after the lookups by key, so that a retry gets its operation even when the terminal is
    // busy or the service is stopping.
    refuseWhileBusy();
    Journal::Begun begun;
    try {
        // Ends still owed to the journal are written before a new operation begins; if that fails,
        // the new one is refused too and nothing is sent.
        saveUnsaved();
        record([&] {
            begun = journal.begin(key, request.canonical);
            return begun.seq;
        });
    } catch (const JournalError& failure) {
        throw journalUnavailable(failure);
    }
    if (!begun.created)
        return same(begun.record);
    Running started;
    started.id = begun.record.id;
    started.key = key;
    started.record = begun.record;
    started.operation = request.operation;
    {
        // A stop that came during the commit waits for this dialogue: its
        // row is journalled, so it runs to its end.
        const std::lock_guard<std::mutex> hold(mutex);
        running = started;
    }
    // mutex must be free here, since ended takes it. If the worker cannot be started no callback
    // will come, so ended is called directly; otherwise running would stay set and block each
    // later operation.
    try {
        worker.run({request.operation->function, request.numbers}, *listener);
    } catch (const std::exception& failure) {
        DialogueEnd lost;
        lost.detail = std::string("no worker could be started: ") + failure.what();
        ended(lost);
    }
    // This is the record as it was begun; the dialogue may already have moved on. Callers that
    // want the end use whenEnded.
    return {begun.record, true};
}

void Service::refuseWhileBusy() const {
    const std::lock_guard<std::mutex> hold(mutex);
    if (shuttingDown)
        throw ApiError(503, "shutting_down", "the service is stopping: it takes no new operation",
                       {{"outcome", "not_approved"}});
    if (!running)
        return;
    // A test has no operation to name: running->operation is not set for it, so its branches must
    // not touch that pointer.
    const bool test = running->id == 0;
    throw ApiError(
        409, "terminal_busy",
        test ? std::string("the terminal is busy with a test of the connection")
             : "the terminal is busy with operation " + std::to_string(running->id) + " (" +
                   running->operation->function +
                   "): a card-holder may be at it; try again once it has ended",
        {{"running", test ? nlohmann::json{{"test", true}}
                          : nlohmann::json{{"id", running->id},
                                           {"operation", running->operation->function}}}});
}

// Moves the running operation to a phase, first in memory and then in the journal. A failed commit
// is only logged, because the terminal is already in the middle of the dialogue and its answer is
// still wanted.
void Service::step(Phase phase) {
    std::int64_t id = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!running || running->id == 0)
            return;
        id = running->id;
        running->record.phase = phase;
    }
    try {
        record([&] { return journal.advance(id, phase); });
    } catch (const JournalError& failure) {
        // The row keeps its last phase; the end is written again below.
        logLine("operation " + std::to_string(id) + ": " + failure.what());
    }
}

// Asked before the amount message is written. The phase is committed first, so a stop right after
// it leaves a row saying that the amount may have gone out; the answer is true only once that
// commit has succeeded.
bool Service::mayWrite() {
    std::int64_t id = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!running || running->id == 0)
            return false;
        id = running->id;
    }
    try {
        record([&] { return journal.advance(id, Phase::AmountWriting); });
    } catch (const JournalError& failure) {
        // Without this row a stop now could not tell that the amount went
        // out: the message is not written.
        logLine("operation " + std::to_string(id) +
                ": the amount message is not sent: " + failure.what());
        const std::lock_guard<std::mutex> hold(mutex);
        // ended reads this flag and reports not approved with the journal as the cause, whatever
        // way the dialogue itself ends.
        running->writeRefused = true;
        return false;
    }
    const std::lock_guard<std::mutex> hold(mutex);
    running->record.phase = Phase::AmountWriting;
    // Set before the message is written, not after, so a dialogue lost in between counts as
    // unknown rather than as not approved.
    running->record.amountWritten = true;
    return true;
}

// Settles the running operation in three steps: works out the ending, writes it to the journal,
// then frees the terminal and calls the waiters. running stays set during the commit, so no other
// dialogue can start before this end is saved or kept in unsaved.
void Service::ended(const DialogueEnd& end) {
    Running done;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!running || running->id == 0)
            return;
        done = *running;
    }
    Ending ending =
        done.writeRefused
            ? Ending{State::NotApproved, nullptr,
                     nlohmann::json{{"error", "journal_unavailable"},
                                    {"message", "the journal could not be written, so the "
                                                "amount message was not sent"},
                                    {"outcome", "not_approved"}}}
            : endingOf(*done.operation, end, done.record.amountWritten, line.ecrNumber);
    // Built in full before the commit, so that the waiters and unsaved have a complete record even
    // when the journal fails. After a successful commit the row as read back replaces it.
    OperationRecord result = done.record;
    result.state = ending.state;
    result.phase = Phase::Ended;
    result.reply = ending.reply;
    result.error = ending.error;
    result.ended = utcNow();
    result.frames = end.frames;
    bool saved = false;
    try {
        record([&] {
            return journal.finish(done.id, ending.state, ending.reply, ending.error, end.frames);
        });
        saved = true;
        if (auto written = journal.get(done.id))
            result = *written;
    } catch (const JournalError& failure) {
        logLine("operation " + std::to_string(done.id) + " ended " + stateName(ending.state) +
                " but the journal could not take it: " + failure.what());
    }
    std::vector<std::function<void(const OperationRecord&)>> toCall;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Happens under the same lock as clearing running, so a reader that finds the operation no
        // longer running also finds its kept end.
        if (!saved)
            unsaved[done.id] = result;
        running.reset();
        // The callbacks are moved out under the lock and called after it is released: they may
        // call operation or whenEnded, which lock mutex again, and std::mutex cannot be taken
        // twice by one thread.
        toCall = std::move(waiters[done.id]);
        waiters.erase(done.id);
        lastDialogue = {{"id", result.id},
                        {"operation", done.operation->function},
                        {"state", stateName(result.state)},
                        {"ended", result.ended},
                        {"error", result.error}};
    }
    idle.notify_all();
    for (const auto& call : toCall)
        call(result);
}

// The caller must hold mutex. The end is returned as a copy, so it stays valid after the lock is
// gone.
std::optional<OperationRecord> Service::unsavedEnd(std::int64_t id) const {
    const auto found = unsaved.find(id);
    if (found == unsaved.end())
        return std::nullopt;
    return found->second;
}

// Writes the kept ends one by one, lowest id first if the container is ordered by key. An entry is
// erased only after its commit, so a JournalError, which goes on to the caller, loses none. mutex
// is released during each commit.
void Service::saveUnsaved() {
    for (;;) {
        OperationRecord kept;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (unsaved.empty())
                return;
            kept = unsaved.begin()->second;
        }
        record([&] {
            return journal.finish(kept.id, kept.state, kept.reply, kept.error, kept.frames);
        });
        const std::lock_guard<std::mutex> hold(mutex);
        unsaved.erase(kept.id);
    }
}

// Calls done with the final record: at once when the operation is not running, else from ended.
// The look at running and the registering share one lock, and ended clears both under it, so no
// end slips between them. For an unknown id, operation throws and done is not called.
void Service::whenEnded(std::int64_t id, std::function<void(const OperationRecord&)> done) {
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (running && running->id == id) {
            waiters[id].push_back(std::move(done));
            return;
        }
    }
    done(operation(id));
}

OperationRecord Service::operation(std::int64_t id) const {
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (auto kept = unsavedEnd(id))
            return *kept;
    }
    if (auto found = journal.get(id))
        return *found;
    throw ApiError(404, "not_found", "there is no operation " + std::to_string(id));
}

std::vector<OperationRecord> Service::operations(std::int64_t since, int limit) const {
    // The journal is read before mutex is taken; kept ends then replace their rows, so the list
    // agrees with what operation gives for the same id.
    auto rows = journal.list(since, limit);
    const std::lock_guard<std::mutex> hold(mutex);
    for (auto& row : rows)
        if (auto kept = unsavedEnd(row.id))
            row = *kept;
    return rows;
}

nlohmann::json Service::terminal() const {
    nlohmann::json answer{{"port", line.port},
                          {"ecr", line.ecrNumber},
                          {"operator", line.operatorNumber},
                          {"line", lineSettings},
                          {"library_version", RUVPOSD_LIBRARY_VERSION}};
    {
        // One lock covers the whole group, so that state, running and last_dialogue describe the
        // same moment.
        const std::lock_guard<std::mutex> hold(mutex);
        answer["state"] = running ? "busy" : "idle";
        answer["running"] = nullptr;
        if (running && running->id == 0)
            answer["running"] = {{"test", true}};
        else if (running)
            answer["running"] = {{"id", running->id},
                                 {"operation", running->operation->function},
                                 {"phase", phaseName(running->record.phase)},
                                 {"created", running->record.created}};
        answer["last_dialogue"] = lastDialogue;
        answer["shutting_down"] = shuttingDown;
    }
    nlohmann::json unresolved = nlohmann::json::array();
    // Read after mutex is released, since this goes to the journal.
    for (const auto& row : journal.unresolved())
        unresolved.push_back({{"id", row.id},
                              {"operation", row.request.value("operation", "")},
                              {"created", row.created},
                              {"idempotency_key", row.idempotencyKey}});
    answer["unresolved"] = unresolved;
    return answer;
}

void Service::testConnection(std::function<void(int, nlohmann::json)> done) {
    const std::lock_guard<std::mutex> control(controlling);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (shuttingDown) {
            done(503, ApiError(503, "shutting_down", "the service is stopping").body());
            return;
        }
        if (running) {
            done(409, ApiError(409, "terminal_busy",
                               "the terminal is busy with operation " +
                                   std::to_string(running->id) + ": try again once it has ended",
                               {{"running", {{"id", running->id}}}})
                          .body());
            return;
        }
        // A Running without an id marks the terminal as taken by a test. It is set under the same
        // lock as the checks above, and TestListener clears it when the test ends.
        running = Running{};
        test = std::make_unique<TestListener>(*this, std::move(done));
    }
    try {
        worker.run({"testConnection", {}}, *test);
    } catch (const std::exception& failure) {
        DialogueEnd lost;
        lost.detail = std::string("no worker could be started: ") + failure.what();
        // No callback will come from a worker that never started, so the listener is ended by
        // hand; that frees the terminal and answers the client.
        test->ended(lost);
    }
}

OperationRecord Service::resolve(std::int64_t id, const ResolveRequest& request) {
    const OperationRecord current = operation(id);
    // A resolution is accepted once, and only for an unknown outcome. The journal has the last
    // word: when it refuses, the client gets the same 409 code as here, while its other failures
    // give 503.
    if (current.state != State::Unknown || current.resolution)
        throw ApiError(409, "not_unknown",
                       "operation " + std::to_string(id) + " is " + stateName(current.state) +
                           ": only an operation of unknown outcome is resolved",
                       {{"state", stateName(current.state)}});
    try {
        record([&] {
            return journal.resolve(
                id, request.outcome == "approved" ? State::Approved : State::NotApproved,
                request.note);
        });
    } catch (const JournalError& failure) {
        throw ApiError(failure.kind() == JournalFailure::Refused ? 409 : 503,
                       failure.kind() == JournalFailure::Refused ? "not_unknown"
                                                                 : "journal_unavailable",
                       failure.what());
    }
    return operation(id);
}

OperationRecord Service::abandon(std::int64_t id) {
    // Keeps another dialogue from starting between the look at running and worker.abandon, which
    // takes no id and would otherwise hit the wrong one.
    const std::lock_guard<std::mutex> control(controlling);
    bool runs = false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        runs = running && running->id == id;
    }
    if (!runs) {
        const OperationRecord current = operation(id);
        throw ApiError(409, "not_running",
                       "operation " + std::to_string(id) + " is not running: it is " +
                           stateName(current.state),
                       {{"state", stateName(current.state)}});
    }
    worker.abandon();
    // The end arrives through the listener, so this record may still show the operation as
    // running.
    return operation(id);
}

void Service::shutDown() {
    std::unique_lock<std::mutex> hold(mutex);
    shuttingDown = true;
    // The wait gives mutex up while it sleeps, which the end of a dialogue needs to clear running.
    // There is no time limit: a dialogue in progress is waited for to its end.
    idle.wait(hold, [this] { return !running; });
}

} // namespace ruvposd
