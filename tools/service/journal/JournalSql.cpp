#include "JournalSql.h"

#include <sqlite3.h>

namespace ruvposd {
namespace {

// A second instance or a program looking into the file holds the write lock
// for a moment; longer than this is a lock that will not go away by itself.
constexpr int busyTimeoutMs = 2000;

std::string unwritable(const std::string& file, const std::string& why) {
    return "the journal " + file + " cannot be written: " + why;
}

} // namespace

JournalError corruptJournal(const std::string& file, const std::string& why) {
    return {JournalFailure::Corrupt, "the journal " + file + " " + why +
                                         "; it is left as it is (move it aside to start with "
                                         "an empty journal)"};
}

JournalError journalError(const std::string& file, int code) {
    switch (code & 0xff) {
    case SQLITE_FULL:
        return {JournalFailure::Unwritable, unwritable(file, "the disk is full")};
    case SQLITE_READONLY:
        return {JournalFailure::Unwritable,
                unwritable(file, "the file or its file system is read-only")};
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return {JournalFailure::Unwritable, unwritable(file, "permission denied")};
    case SQLITE_CANTOPEN:
        return {JournalFailure::Unwritable,
                unwritable(file, "the file or its -wal or -shm companion cannot be opened")};
    case SQLITE_IOERR:
        return {JournalFailure::Unwritable,
                unwritable(file, std::string("the disk reported an error (") +
                                     sqlite3_errstr(code) + ")")};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return {JournalFailure::Locked,
                "the journal " + file +
                    " is locked by another program (a second ruvposd on the same state "
                    "directory?)"};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return corruptJournal(file, "is damaged or is not a journal of ruvposd");
    default:
        return {JournalFailure::Unwritable, unwritable(file, sqlite3_errstr(code))};
    }
}

// The writer may wait for the lock of a program that looks into the file;
// the reader never writes, so that a fault of the service cannot make it.
// Neither creates the file nor follows a link in its place: the file is made
// beforehand with its mode, and a link there is not ours.
Database::Database(const std::string& file, bool writer) : path(file) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    const int opened = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (opened == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, busyTimeoutMs);
        if (writer ||
            sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
            return;
        }
    }
    // No destructor runs for a constructor that throws: the connection is
    // closed here, so that a refused start keeps no descriptor of the file.
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : opened;
    sqlite3_close_v2(db);
    throw journalError(path, code);
}

Database::~Database() {
    for (auto& entry : statements) {
        sqlite3_finalize(entry.second);
    }
    sqlite3_close_v2(db);
}

void Database::exec(const char* sql) {
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        fail(result);
    }
}

// Each of the journal's few statements is prepared once per connection.
sqlite3_stmt* Database::prepared(const std::string& sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) {
        return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result != SQLITE_OK) {
        fail(result);
    }
    statements.emplace(sql, statement);
    return statement;
}

void Database::fail(int code) const {
    throw journalError(
        path, sqlite3_extended_errcode(db) != SQLITE_OK ? sqlite3_extended_errcode(db) : code);
}

void Database::requireWritable() const {
    if (sqlite3_db_readonly(db, "main") == 1) {
        throw journalError(path, SQLITE_READONLY);
    }
}

bool Database::inTransaction() const {
    return sqlite3_get_autocommit(db) == 0;
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(db);
}

std::int64_t Database::lastRowId() const {
    return sqlite3_last_insert_rowid(db);
}

Query::Query(Database& database, const std::string& sql)
    : database(database), statement(database.prepared(sql)) {}

Query::~Query() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

Query& Query::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) {
        database.fail(SQLITE_MISUSE);
    }
    return *this;
}

Query& Query::bind(int index, const std::string& value) {
    if (sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        database.fail(SQLITE_MISUSE);
    }
    return *this;
}

Query& Query::bindNull(int index) {
    if (sqlite3_bind_null(statement, index) != SQLITE_OK) {
        database.fail(SQLITE_MISUSE);
    }
    return *this;
}

bool Query::step() {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result != SQLITE_DONE) {
        database.fail(result);
    }
    return false;
}

void Query::run() {
    while (step()) {
    }
}

std::int64_t Query::integer(int column) const {
    return sqlite3_column_int64(statement, column);
}

std::string Query::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement, column);
    return bytes == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

bool Query::isNull(int column) const {
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at once, so that a second writer waits at
// the start (within the busy time-out) rather than failing at the commit.
Transaction::Transaction(Database& database) : database(database) {
    database.exec("BEGIN IMMEDIATE");
}

// A failed step or commit (a full disk) may leave the transaction open: the
// rollback ends it, so that nothing of it reaches the file. SQLite itself
// ends it on some I/O errors.
Transaction::~Transaction() {
    if (!done && database.inTransaction()) {
        try {
            database.exec("ROLLBACK");
        } catch (const JournalError&) {
            // Nothing was committed; the file keeps its last transaction.
        }
    }
}

void Transaction::commit() {
    database.exec("COMMIT");
    done = true;
}

} // namespace ruvposd
