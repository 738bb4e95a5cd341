// The few SQLite calls the journal makes, each failure turned into a
// JournalError that names the file and says plainly what went wrong.
#ifndef RUVPOSD_JOURNAL_SQL_H
#define RUVPOSD_JOURNAL_SQL_H

#include "Journal.h"

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace ruvposd {

// The error of a failed SQLite call on `file`, by its result code.
JournalError journalError(const std::string& file, int code);
// A file that is damaged or not ours, which the journal leaves as it is.
JournalError corruptJournal(const std::string& file, const std::string& why);

// One connection to the journal's file, with its prepared statements kept
// for the next call of the same text.
class Database {
  public:
    Database(const std::string& file, bool writer);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    sqlite3_stmt* prepared(const std::string& sql);
    // Rows changed by the last statement.
    std::int64_t changes() const;
    [[noreturn]] void fail(int code) const;
    // Refuses a connection that SQLite opened read-only (its file or file
    // system would not take a write).
    void requireWritable() const;
    bool inTransaction() const;
    std::int64_t lastRowId() const;
    const std::string& file() const { return path; }

  private:
    std::string path;
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;
};

// A statement in use: bound, stepped, read; reset for the next use when it
// goes out of scope.
class Query {
  public:
    Query(Database& database, const std::string& sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, const std::string& value);
    Query& bindNull(int index);
    // True while a row is there to read.
    bool step();
    void run(); // a statement without rows
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

  private:
    Database& database;
    sqlite3_stmt* statement;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed: a failed step
// leaves the journal as it was.
class Transaction {
  public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& database;
    bool done = false;
};

} // namespace ruvposd

#endif
