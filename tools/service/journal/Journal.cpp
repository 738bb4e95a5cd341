#include "Journal.h"

#include "JournalFiles.h"
#include "JournalSql.h"
#include "JournalTime.h"

#include <mutex>

namespace ruvposd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The journal's mark in the file's header ("RPSD"), so that another
// program's SQLite database in its place is refused, and the version of its
// tables, so that a journal of a later ruvposd is not misread.
constexpr std::int64_t applicationId = 0x52505344;
constexpr std::int64_t schemaVersion = 1;

const char* const stateNames[] = {"running", "approved", "not_approved", "unknown"};
const char* const phaseNames[] = {"accepted",       "request_acknowledged",
                                  "amount_writing", "amount_acknowledged",
                                  "reply_received", "ended"};

// "'a', 'b'" for a CHECK of the names above: the file holds no other.
template <std::size_t count> std::string quotedList(const char* const (&names)[count]) {
    std::string list;
    for (const char* name : names) {
        list += (list.empty() ? "'" : ", '") + std::string(name) + "'";
    }
    return list;
}

// The events of a row are removed with it (prune) and never alone, so an
// event always has its row.
std::string schema() {
    return "CREATE TABLE operations ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " idempotency_key TEXT NOT NULL UNIQUE,"
           " request TEXT NOT NULL,"
           " state TEXT NOT NULL CHECK (state IN (" +
           quotedList(stateNames) +
           ")),"
           " phase TEXT NOT NULL CHECK (phase IN (" +
           quotedList(phaseNames) +
           ")),"
           " amount_written INTEGER NOT NULL DEFAULT 0,"
           " created TEXT NOT NULL,"
           " ended TEXT,"
           " reply TEXT NOT NULL DEFAULT 'null',"
           " error TEXT NOT NULL DEFAULT 'null',"
           " frames TEXT NOT NULL DEFAULT '',"
           " recovered INTEGER NOT NULL DEFAULT 0,"
           " resolution_outcome TEXT,"
           " resolution_note TEXT,"
           " resolution_time TEXT);"
           "CREATE INDEX operations_state ON operations (state);"
           "CREATE TABLE events ("
           " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
           " operation_id INTEGER NOT NULL REFERENCES operations (id),"
           " type TEXT NOT NULL,"
           " time TEXT NOT NULL,"
           " data TEXT NOT NULL);"
           "CREATE INDEX events_operation ON events (operation_id);"
           "PRAGMA application_id = " +
           std::to_string(applicationId) +
           ";PRAGMA user_version = " + std::to_string(schemaVersion) + ";";
}

const std::string rowColumns =
    "SELECT id, idempotency_key, request, state, phase, amount_written, created, ended, reply,"
    " error, recovered, resolution_outcome, resolution_note, resolution_time, frames"
    " FROM operations ";
const std::string rowById = rowColumns + "WHERE id = ?1";
const std::string rowByKey = rowColumns + "WHERE idempotency_key = ?1";
const std::string rowsAfter = rowColumns + "WHERE id > ?1 ORDER BY id LIMIT ?2";
const std::string rowsInState = rowColumns + "WHERE state = ?1 ORDER BY id";

const std::string eventColumns = "SELECT seq, operation_id, type, time, data FROM events ";
const std::string eventBySeq = eventColumns + "WHERE seq = ?1";
const std::string eventsAfterSeq = eventColumns + "WHERE seq > ?1 ORDER BY seq LIMIT ?2";

[[noreturn]] void refuse(const std::string& text) {
    throw JournalError(JournalFailure::Refused, text);
}

[[noreturn]] void damaged(const std::string& file, const std::string& why) {
    throw corruptJournal(file, why);
}

// A name read from the file that is none of ours means a damaged row.
template <typename Value, std::size_t count>
Value named(const char* const (&names)[count], const std::string& text, const std::string& file) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text == names[i]) {
            return static_cast<Value>(i);
        }
    }
    damaged(file, "holds an unknown name '" + text + "'");
}

// A byte that is not UTF-8 in a reply's text must not cost the dialogue's
// end its commit: it is kept as U+FFFD.
std::string stored(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parsed(const std::string& text, const std::string& file) {
    try {
        return json::parse(text);
    } catch (const json::exception&) {
        damaged(file, "holds a row whose JSON is damaged");
    }
}

std::int64_t pragmaInteger(Database& db, const std::string& pragma) {
    Query query(db, "PRAGMA " + pragma);
    return query.step() ? query.integer(0) : 0;
}

OperationRecord readRow(const Query& query, const std::string& file) {
    OperationRecord row;
    row.id = query.integer(0);
    row.idempotencyKey = query.text(1);
    row.request = parsed(query.text(2), file);
    row.state = named<State>(stateNames, query.text(3), file);
    row.phase = named<Phase>(phaseNames, query.text(4), file);
    row.amountWritten = query.integer(5) != 0;
    row.created = query.text(6);
    row.ended = query.text(7);
    row.reply = parsed(query.text(8), file);
    row.error = parsed(query.text(9), file);
    row.recovered = query.integer(10) != 0;
    if (!query.isNull(11)) {
        row.resolution = Resolution{query.text(11), query.text(12), query.text(13)};
    }
    row.frames = query.text(14);
    return row;
}

template <typename Key>
std::optional<OperationRecord> rowWhere(Database& db, const std::string& sql, const Key& key) {
    Query query(db, sql);
    query.bind(1, key);
    if (!query.step()) {
        return std::nullopt;
    }
    return readRow(query, db.file());
}

std::vector<OperationRecord> rowsOf(Query& query, const std::string& file) {
    std::vector<OperationRecord> rows;
    while (query.step()) {
        rows.push_back(readRow(query, file));
    }
    return rows;
}

JournalEvent readEvent(const Query& query, const std::string& file) {
    return {query.integer(0), query.integer(1), query.text(2), query.text(3),
            parsed(query.text(4), file)};
}

// The row as a step of it left it, for the step's event and the caller.
OperationRecord rowAfterStep(Database& db, std::int64_t id) {
    return *rowWhere(db, rowById, id);
}

// The row a step applies to; a step of a row that does not exist is the
// caller's fault, refused with nothing changed.
OperationRecord existingRow(Database& db, std::int64_t id) {
    auto row = rowWhere(db, rowById, id);
    if (!row) {
        refuse("the journal holds no operation " + std::to_string(id));
    }
    return *row;
}

OperationRecord runningRow(Database& db, std::int64_t id) {
    OperationRecord row = existingRow(db, id);
    if (row.state != State::Running) {
        refuse("operation " + std::to_string(id) + " has ended (" + stateName(row.state) +
               "); its dialogue cannot take another step");
    }
    return row;
}

// Every step's event carries the whole row after the step, so that a
// listener who missed steps has the latest state in any event.
std::int64_t addEvent(Database& db, const OperationRecord& row, const std::string& type,
                      const std::string& time) {
    const json data = {{"type", type}, {"time", time}, {"operation", toJson(row)}};
    Query(db, "INSERT INTO events (operation_id, type, time, data) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, row.id)
        .bind(2, type)
        .bind(3, time)
        .bind(4, stored(data))
        .run();
    return db.lastRowId();
}

// The checks of a file that holds something, before anything is written to
// it: the mark of ours, the version, then SQLite's own check of its pages.
void verifyJournal(Database& db) {
    if (pragmaInteger(db, "application_id") != applicationId) {
        damaged(db.file(), "is not a journal of ruvposd (another program's database?)");
    }
    const std::int64_t version = pragmaInteger(db, "user_version");
    if (version != schemaVersion) {
        damaged(db.file(), "is of version " + std::to_string(version) +
                               ", which this ruvposd does not read (it reads version " +
                               std::to_string(schemaVersion) + ")");
    }
    Query check(db, "PRAGMA quick_check");
    const std::string verdict = check.step() ? check.text(0) : "no answer";
    if (verdict != "ok") {
        damaged(db.file(), "is damaged (" + verdict + ")");
    }
}

// A new journal's tables and marks in one transaction: a start cut short
// leaves an empty file, which the next start fills.
void createJournal(Database& db) {
    Transaction transaction(db);
    db.exec(schema().c_str());
    transaction.commit();
}

// WAL lets the reader run beside the writer; FULL makes each commit reach
// the disk before the step is announced.
void configureWriter(Database& db) {
    db.requireWritable();
    Query mode(db, "PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal") {
        throw JournalError(JournalFailure::Unwritable,
                           "the journal " + db.file() +
                               " cannot be written: its file system does not allow SQLite's "
                               "write-ahead log");
    }
    db.exec("PRAGMA synchronous = FULL");
    db.exec("PRAGMA foreign_keys = ON");
}

} // namespace

const char* stateName(State state) {
    return stateNames[static_cast<int>(state)];
}

const char* phaseName(Phase phase) {
    return phaseNames[static_cast<int>(phase)];
}

json toJson(const OperationRecord& record) {
    json resolution = nullptr;
    if (record.resolution) {
        resolution = {{"outcome", record.resolution->outcome},
                      {"note", record.resolution->note},
                      {"time", record.resolution->time}};
    }
    return {{"id", record.id},
            {"idempotency_key", record.idempotencyKey},
            {"request", record.request},
            {"state", stateName(record.state)},
            {"phase", phaseName(record.phase)},
            {"amount_written", record.amountWritten},
            {"created", record.created},
            {"ended", record.ended.empty() ? json(nullptr) : json(record.ended)},
            {"reply", record.reply},
            {"error", record.error},
            {"frames", record.frames},
            {"recovered", record.recovered},
            {"resolution", resolution}};
}

// Two connections: the writer, held by one step at a time, and the reader,
// which WAL lets read the last commit while a step writes, so that status,
// journal and events never wait behind a dialogue's commit.
struct Journal::Store {
    explicit Store(const fs::path& directory) : file((directory / "journal.sqlite").u8string()) {
        prepareJournalDirectory(directory);
        prepareJournalFile(directory / "journal.sqlite");
        writer = std::make_unique<Database>(file, true);
        if (pragmaInteger(*writer, "page_count") == 0) {
            createJournal(*writer);
        } else {
            verifyJournal(*writer);
        }
        configureWriter(*writer);
        reader = std::make_unique<Database>(file, false);
    }

    std::string file;
    std::mutex writeLock;
    std::unique_ptr<Database> writer;
    std::mutex readLock;
    std::unique_ptr<Database> reader;
};

Journal::Journal(const fs::path& directory) : store(std::make_unique<Store>(directory)) {}

Journal::~Journal() = default;

Journal::Begun Journal::begin(const std::string& key, const json& request) {
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    if (auto existing = rowWhere(db, rowByKey, key)) {
        return {*existing, false, 0};
    }
    const std::string now = utcNow();
    Query(db, "INSERT INTO operations (idempotency_key, request, state, phase, created)"
              " VALUES (?1, ?2, 'running', 'accepted', ?3)")
        .bind(1, key)
        .bind(2, stored(request))
        .bind(3, now)
        .run();
    const OperationRecord row = rowAfterStep(db, db.lastRowId());
    const std::int64_t seq = addEvent(db, row, phaseName(Phase::Accepted), now);
    transaction.commit();
    return {row, true, seq};
}

// Phases only move forward. A phase past AmountWriting also marks the
// amount written, so that a row never claims less than its dialogue did.
std::int64_t Journal::advance(std::int64_t id, Phase phase) {
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    const OperationRecord before = runningRow(db, id);
    if (phase == Phase::Ended || phase <= before.phase) {
        refuse("operation " + std::to_string(id) + " is at " + phaseName(before.phase) +
               " and cannot move to " + phaseName(phase));
    }
    Query(db, "UPDATE operations SET phase = ?1, amount_written = amount_written OR ?2"
              " WHERE id = ?3")
        .bind(1, std::string(phaseName(phase)))
        .bind(2, std::int64_t{phase >= Phase::AmountWriting})
        .bind(3, id)
        .run();
    const std::int64_t seq = addEvent(db, rowAfterStep(db, id), phaseName(phase), utcNow());
    transaction.commit();
    return seq;
}

std::int64_t Journal::finish(std::int64_t id, State state, const json& reply, const json& error,
                             const std::string& frames) {
    if (state == State::Running) {
        refuse("operation " + std::to_string(id) + " cannot end as running");
    }
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    runningRow(db, id);
    const std::string now = utcNow();
    Query(db, "UPDATE operations SET state = ?1, phase = 'ended', reply = ?2, error = ?3,"
              " ended = ?4, frames = ?6 WHERE id = ?5")
        .bind(1, std::string(stateName(state)))
        .bind(2, stored(reply))
        .bind(3, stored(error))
        .bind(4, now)
        .bind(5, id)
        .bind(6, frames)
        .run();
    const std::int64_t seq = addEvent(db, rowAfterStep(db, id), "ended", now);
    transaction.commit();
    return seq;
}

// Only an unknown outcome waits for a person; an approval or a refusal the
// terminal reported is not for anyone to change.
std::int64_t Journal::resolve(std::int64_t id, State outcome, const std::string& note) {
    if (outcome != State::Approved && outcome != State::NotApproved) {
        refuse(std::string("an unknown outcome is resolved as approved or not_approved, not ") +
               stateName(outcome));
    }
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    const OperationRecord before = existingRow(db, id);
    if (before.state != State::Unknown) {
        refuse("operation " + std::to_string(id) + " is " + stateName(before.state) +
               ": only an operation whose outcome is unknown can be resolved");
    }
    const std::string now = utcNow();
    const std::string name = stateName(outcome);
    Query(db, "UPDATE operations SET state = ?1, resolution_outcome = ?1, resolution_note = ?2,"
              " resolution_time = ?3 WHERE id = ?4")
        .bind(1, name)
        .bind(2, note)
        .bind(3, now)
        .bind(4, id)
        .run();
    const std::int64_t seq = addEvent(db, rowAfterStep(db, id), "resolved", now);
    transaction.commit();
    return seq;
}

std::optional<OperationRecord> Journal::get(std::int64_t id) const {
    std::lock_guard<std::mutex> lock(store->readLock);
    return rowWhere(*store->reader, rowById, id);
}

std::optional<OperationRecord> Journal::findByKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(store->readLock);
    return rowWhere(*store->reader, rowByKey, key);
}

std::vector<OperationRecord> Journal::list(std::int64_t since, int limit) const {
    if (limit <= 0) {
        return {};
    }
    std::lock_guard<std::mutex> lock(store->readLock);
    Query query(*store->reader, rowsAfter);
    query.bind(1, since).bind(2, std::int64_t{limit});
    return rowsOf(query, store->file);
}

std::vector<JournalEvent> Journal::eventsAfter(std::int64_t seq, int limit) const {
    if (limit <= 0) {
        return {};
    }
    std::lock_guard<std::mutex> lock(store->readLock);
    Query query(*store->reader, eventsAfterSeq);
    query.bind(1, seq).bind(2, std::int64_t{limit});
    std::vector<JournalEvent> events;
    while (query.step()) {
        events.push_back(readEvent(query, store->file));
    }
    return events;
}

std::optional<JournalEvent> Journal::event(std::int64_t seq) const {
    std::lock_guard<std::mutex> lock(store->readLock);
    Query query(*store->reader, eventBySeq);
    query.bind(1, seq);
    if (!query.step()) {
        return std::nullopt;
    }
    return readEvent(query, store->file);
}

// The catalogue's rule for a pulled cable: before the amount message went
// out no money moved; after it, the terminal may have approved.
std::vector<OperationRecord> Journal::recover() {
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    Query running(db, rowsInState);
    running.bind(1, std::string(stateName(State::Running)));
    const std::vector<OperationRecord> left = rowsOf(running, db.file());
    const std::string now = utcNow();
    std::vector<OperationRecord> recovered;
    for (const OperationRecord& row : left) {
        const State state = row.amountWritten ? State::Unknown : State::NotApproved;
        Query(db, "UPDATE operations SET state = ?1, phase = 'ended', ended = ?2, recovered = 1"
                  " WHERE id = ?3")
            .bind(1, std::string(stateName(state)))
            .bind(2, now)
            .bind(3, row.id)
            .run();
        recovered.push_back(rowAfterStep(db, row.id));
        addEvent(db, recovered.back(), "ended", now);
    }
    transaction.commit();
    return recovered;
}

std::vector<OperationRecord> Journal::unresolved() const {
    std::lock_guard<std::mutex> lock(store->readLock);
    Query query(*store->reader, rowsInState);
    query.bind(1, std::string(stateName(State::Unknown)));
    return rowsOf(query, store->file);
}

// A row begun before the date that is still running or unknown is money
// nobody has settled: its neighbours stay with it until it is resolved.
PruneResult Journal::prune(const std::string& beforeDate) {
    if (!isCalendarDate(beforeDate)) {
        refuse("'" + beforeDate + "' is not a date written YYYY-MM-DD");
    }
    const std::string bound = beforeDate + "T00:00:00.000Z";
    std::lock_guard<std::mutex> lock(store->writeLock);
    Database& db = *store->writer;
    Transaction transaction(db);
    Query open(db, "SELECT id FROM operations WHERE created < ?1"
                   " AND state IN ('running', 'unknown') ORDER BY id");
    open.bind(1, bound);
    std::string ids;
    while (open.step()) {
        ids += (ids.empty() ? "" : ", ") + std::to_string(open.integer(0));
    }
    if (!ids.empty()) {
        refuse("the journal " + db.file() + " holds operations begun before " + beforeDate +
               " that are running or whose outcome is unknown (" + ids +
               "); resolve them first. Nothing was removed");
    }
    const std::string ended = "SELECT id FROM operations WHERE ended IS NOT NULL AND ended < ?1";
    Query(db, "DELETE FROM events WHERE operation_id IN (" + ended + ")").bind(1, bound).run();
    Query(db, "DELETE FROM operations WHERE id IN (" + ended + ")").bind(1, bound).run();
    const PruneResult result{db.changes()};
    transaction.commit();
    return result;
}

} // namespace ruvposd
