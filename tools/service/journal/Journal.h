// The journal: every operation of the service and every step of its
// dialogue, in SQLite (WAL, synchronous=FULL), committed before the step is
// announced or the terminal is touched. Rows are never deleted by the
// service; only `ruvposd journal prune` removes old ended rows.
#ifndef RUVPOSD_JOURNAL_H
#define RUVPOSD_JOURNAL_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvposd {

enum class JournalFailure {
    Unwritable, // full disk, read-only file system, no permission
    Locked,     // another program holds the journal's write lock
    Corrupt,    // the file is not a journal of ours or is damaged
    Refused,    // a request the journal declines (prune of unresolved rows)
};

// Its text says what happened and to which file, for the log and the API.
class JournalError : public std::runtime_error {
  public:
    JournalError(JournalFailure kind, const std::string& text)
        : std::runtime_error(text), failureKind(kind) {}
    JournalFailure kind() const { return failureKind; }

  private:
    JournalFailure failureKind;
};

// An operation's state: running until its dialogue ends, then what the money
// did. `unknown` means the terminal may have approved.
enum class State { Running, Approved, NotApproved, Unknown };
// How far its dialogue got. AmountWriting is committed before the first byte
// of the amount (or closing) message goes out: a row left running without it
// moved no money.
enum class Phase {
    Accepted,
    RequestAcknowledged,
    AmountWriting,
    AmountAcknowledged,
    ReplyReceived,
    Ended
};

const char* stateName(State state); // "running", "approved", "not_approved", "unknown"
const char* phaseName(Phase phase); // "accepted", "request_acknowledged", ...

struct Resolution {
    std::string outcome; // "approved" or "not_approved"
    std::string note;
    std::string time;
};

struct OperationRecord {
    std::int64_t id = 0;
    std::string idempotencyKey;
    nlohmann::json request; // the validated request, as the service compares it
    State state = State::Running;
    Phase phase = Phase::Accepted;
    bool amountWritten = false;
    std::string created;            // UTC, "2027-01-02T05:00:00.123Z"
    std::string ended;              // empty while running
    nlohmann::json reply = nullptr; // the reply's fields, the card number masked
    nlohmann::json error = nullptr; // {"error", "message", "outcome", ...}
    // The dialogue's bytes decoded as the field trace shows them, card-holder
    // data masked; "" when there was none.
    std::string frames;
    bool recovered = false; // ended by a start after the service stopped mid-dialogue
    std::optional<Resolution> resolution;
};

// The row as the API shows it.
nlohmann::json toJson(const OperationRecord& record);

struct JournalEvent {
    std::int64_t seq = 0; // the event stream's id
    std::int64_t operationId = 0;
    std::string type; // the phase's name, "ended" or "resolved"
    std::string time;
    nlohmann::json data; // {"type", "time", "operation": toJson(row after the step)}
};

struct PruneResult {
    std::int64_t removed = 0;
};

class Journal {
  public:
    // Opens DIRECTORY/journal.sqlite, making the directory (0700) and the
    // file (0600) when they do not exist. A file that is not our journal or
    // is damaged is refused with JournalFailure::Corrupt and left untouched:
    // it is never overwritten or made afresh. A directory or file of another
    // user, or a link, FIFO or directory in the file's place, is refused as
    // Unwritable and left as it is.
    explicit Journal(const std::filesystem::path& directory);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    struct Begun {
        OperationRecord record;
        bool created = false; // false: the key's existing row, whatever its request
        std::int64_t seq = 0; // the 'accepted' event's, when created
    };
    // In one transaction: the row of `key` when there is one, else a new
    // row (running, accepted) and its 'accepted' event.
    Begun begin(const std::string& key, const nlohmann::json& request);
    // The row's phase, and an event of that phase, in one transaction.
    // AmountWriting (or any later phase) also sets amountWritten. Returns
    // the event's seq. Refused, with nothing written, when the row has ended
    // or the phase does not move forward.
    std::int64_t advance(std::int64_t id, Phase phase);
    // The end: state, reply or error, the dialogue's decoded frames, the
    // time, an 'ended' event.
    std::int64_t finish(std::int64_t id, State state, const nlohmann::json& reply,
                        const nlohmann::json& error, const std::string& frames = "");
    // A person's verdict on an unknown outcome: the state becomes `outcome`,
    // the resolution is kept with its note and time, a 'resolved' event.
    // Refused unless the row is unknown and `outcome` approved or not.
    std::int64_t resolve(std::int64_t id, State outcome, const std::string& note);

    std::optional<OperationRecord> get(std::int64_t id) const;
    std::optional<OperationRecord> findByKey(const std::string& key) const;
    // Rows with id > since, oldest first, at most `limit`.
    std::vector<OperationRecord> list(std::int64_t since, int limit) const;
    // Events with seq > seq, oldest first, at most `limit`.
    std::vector<JournalEvent> eventsAfter(std::int64_t seq, int limit) const;
    std::optional<JournalEvent> event(std::int64_t seq) const;

    // At the service's start: every row still running ends, not_approved
    // when its amount message was never written, else unknown, each with
    // recovered set and an 'ended' event. Returns those rows.
    std::vector<OperationRecord> recover();
    // Rows whose outcome is unknown and not resolved, oldest first.
    std::vector<OperationRecord> unresolved() const;
    // Removes the rows that ended before `beforeDate` (YYYY-MM-DD, UTC) and
    // their events. Refuses (JournalFailure::Refused, nothing removed) when
    // a row begun before the date is still running or unknown and
    // unresolved, or when the date is not a day of the calendar. Ids and
    // sequence numbers of removed rows are never given again.
    PruneResult prune(const std::string& beforeDate);

  private:
    struct Store;
    std::unique_ptr<Store> store;
};

} // namespace ruvposd

#endif
