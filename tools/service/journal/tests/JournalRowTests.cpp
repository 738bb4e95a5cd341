// The rows and their events: each step in one transaction with its event,
// the same key's row, recovery after a stop, resolution and pruning.
#include "JournalTestSupport.h"

#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

namespace journaltest {
namespace {

using nlohmann::json;
using ruvposd::Journal;
using ruvposd::JournalError;
using ruvposd::JournalFailure;
using ruvposd::Phase;
using ruvposd::State;

// Drives journal rows through their life and checks both the stored row and the events written
// beside it. A row is begun under a key, advanced through phases and finished; an unknown outcome
// can later be resolved, and prune deletes old settled rows. Tests of refused steps count the
// events before and after, so a step that fails but still writes is noticed. Recovery is tested by
// closing a journal with rows still running and opening a second one on the same directory.
const json request = {{"operation", "functionOne"}, {"amount", 1500}};

class JournalRows : public JournalDirectory {};

// Turns a step into one comparable value: the kind of the JournalError it threw, or -1 when it
// threw nothing. The prune date test relies on the -1 to tell an accepted date from a refused one.
JournalFailure kindOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const JournalError& error) {
        return error.kind();
    }
    return static_cast<JournalFailure>(-1);
}

// Reads from the start of the journal with a limit of 1000 events and keeps those of one row, in
// sequence order. Events beyond that limit would be missed, so it suits small journals only.
std::vector<std::string> eventTypes(const Journal& journal, std::int64_t id) {
    std::vector<std::string> types;
    for (const auto& event : journal.eventsAfter(0, 1000)) {
        if (event.operationId == id) {
            types.push_back(event.type);
        }
    }
    return types;
}

// Checks the shape and not the ranges: 2024-02-29T10:00:00.123Z passes, and so would a month 99.
// regex_match has to cover the whole string, so trailing text fails.
bool isUtcMillis(const std::string& time) {
    static const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    return std::regex_match(time, shape);
}

// The clock the journal reads, not time(): glibc's time() reads a coarse
// clock that may still show the second before.
std::string utcSeconds() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32];
    // The result stops at the seconds, 19 characters, which is why callers cut the journal's times
    // with substr(0, 19) before comparing.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
    return text;
}

// Each event holds the row as its step left it, and the last one the row as
// the API shows it now; times are UTC whatever the local zone.
TEST_F(JournalRows, EveryStepIsOneEventCarryingTheRowAfterIt) {
    // This zone is five and a half hours ahead of UTC, so a local time stored by mistake would
    // fall outside the bounds taken below. tzset makes the C library read the changed variable.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    Journal journal(dir);
    const std::string earliest = utcSeconds();
    const std::int64_t id = paid(journal, "k1");
    const std::string latest = utcSeconds();

    const auto events = journal.eventsAfter(0, 100);
    // One event for begin, four for the phases that paid advances through, and one for finish.
    ASSERT_EQ(events.size(), 6u);
    const std::vector<std::string> phases = {"accepted",       "request_acknowledged",
                                             "amount_writing", "amount_acknowledged",
                                             "reply_received", "ended"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(phases[i]);
        // Nothing else writes to this journal, so the numbers must follow each other without a
        // gap.
        EXPECT_EQ(events[i].seq, events[0].seq + static_cast<std::int64_t>(i));
        EXPECT_EQ(events[i].operationId, id);
        EXPECT_EQ(events[i].type, phases[i]);
        EXPECT_EQ(events[i].data["type"], phases[i]);
        EXPECT_EQ(events[i].data["time"], events[i].time);
        EXPECT_EQ(events[i].data["operation"]["phase"], phases[i]);
        // Index 2 is amount_writing: the flag turns true when the writing starts, not when it is
        // acknowledged, and stays true to the end.
        EXPECT_EQ(events[i].data["operation"]["amount_written"], i >= 2);
        EXPECT_TRUE(isUtcMillis(events[i].time)) << events[i].time;
        EXPECT_EQ(journal.event(events[i].seq)->data, events[i].data);
    }
    const auto row = journal.get(id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(events.back().data["operation"], ruvposd::toJson(*row));
    EXPECT_EQ(events.back().time, row->ended);
    // Times of this fixed-width form sort as text in the same order as in time, so plain string
    // comparison works.
    EXPECT_LE(earliest, row->created.substr(0, 19));
    EXPECT_LE(row->ended.substr(0, 19), latest);
    EXPECT_FALSE(journal.event(events.back().seq + 1).has_value());
    // The starting number is exclusive: after the fourth event, the first one returned is the
    // fifth.
    EXPECT_EQ(journal.eventsAfter(events[3].seq, 2).front().seq, events[4].seq);
    // The zone is a setting of the whole process and would otherwise carry over into later tests.
    unsetenv("TZ");
    tzset();
}

TEST_F(JournalRows, TheRowAsTheApiShowsItRunningAndResolved) {
    Journal journal(dir);
    const auto begun = journal.begin("k1", request);
    const json running = ruvposd::toJson(begun.record);
    // The whole object is compared, so a field that is added, dropped or renamed fails here.
    // Values not yet known are null, except frames, which is an empty string.
    EXPECT_EQ(running, json({{"id", begun.record.id},
                             {"idempotency_key", "k1"},
                             {"request", request},
                             {"state", "running"},
                             {"phase", "accepted"},
                             {"amount_written", false},
                             {"created", begun.record.created},
                             {"ended", nullptr},
                             {"reply", nullptr},
                             {"error", nullptr},
                             {"frames", ""},
                             {"recovered", false},
                             {"resolution", nullptr}}));
    const json error = {{"error", "terminal_silent"}, {"outcome", "unknown"}};
    const std::string frames = "      0.1 ms  ECR->POS  '1' RequestApproval1, 6 bytes\n";
    // Goes straight from accepted to amount_writing: phases may be skipped, as long as they move
    // forward.
    journal.advance(begun.record.id, Phase::AmountWriting);
    // The row has to end as Unknown, because resolve refuses a row in any other state.
    journal.finish(begun.record.id, State::Unknown, nullptr, error, frames);
    journal.resolve(begun.record.id, State::NotApproved, "the terminal shows declined");
    const auto row = *journal.get(begun.record.id);
    const json shown = ruvposd::toJson(row);
    EXPECT_EQ(shown["state"], "not_approved");
    EXPECT_EQ(shown["phase"], "ended");
    // Resolving replaces the state but keeps the error and frames that explain why the outcome was
    // in doubt.
    EXPECT_EQ(shown["error"], error);
    EXPECT_EQ(shown["frames"], frames);
    EXPECT_EQ(shown["ended"], row.ended);
    ASSERT_TRUE(row.resolution.has_value());
    EXPECT_TRUE(isUtcMillis(row.resolution->time));
    EXPECT_EQ(shown["resolution"], json({{"outcome", "not_approved"},
                                         {"note", "the terminal shows declined"},
                                         {"time", row.resolution->time}}));
}

// The same key is the same operation, whatever its request and state, and
// adds nothing to the journal.
TEST_F(JournalRows, TheSameKeyReturnsItsRowAndAddsNothing) {
    Journal journal(dir);
    const auto first = journal.begin("k1", request);
    ASSERT_TRUE(first.created);
    EXPECT_GT(first.seq, 0);
    // Differs from the stored request in both fields, so a row that took over the newer request
    // would be seen.
    const json other = {{"operation", "functionTwo"}, {"amount", 1}};
    // The first pass repeats the key while the row is running, the second after it has ended.
    for (const bool ended : {false, true}) {
        if (ended) {
            journal.finish(first.record.id, State::NotApproved, nullptr, nullptr);
        }
        const auto again = journal.begin("k1", other);
        EXPECT_FALSE(again.created);
        EXPECT_EQ(again.record.id, first.record.id);
        EXPECT_EQ(again.record.request, request);
        EXPECT_EQ(again.record.state, ended ? State::NotApproved : State::Running);
        EXPECT_EQ(journal.list(0, 10).size(), 1u);
    }
    // Three calls of begin with this key have left a single accepted event.
    EXPECT_EQ(eventTypes(journal, first.record.id),
              (std::vector<std::string>{"accepted", "ended"}));
}

// The terminal's texts reach the journal as the service decoded them; a
// stray byte that is not UTF-8 still lets the end be committed.
TEST_F(JournalRows, AnEndIsCommittedWhenTheReplyHoldsABytePastUtf8) {
    Journal journal(dir);
    const auto id = journal.begin("k1", request).record.id;
    // The byte 0xff can't occur in UTF-8, and nlohmann's dump throws on such text by default. If
    // that error escaped, the approved payment would stay recorded as running.
    journal.finish(id, State::Approved,
                   {{"text", "\xff"
                             "OK"}},
                   nullptr);
    const auto row = journal.get(id);
    EXPECT_EQ(row->state, State::Approved);
    // The three bytes ef bf bd are U+FFFD, the replacement character. Only the bad byte is
    // replaced, and the text after it is kept.
    EXPECT_EQ(row->reply["text"], "\xef\xbf\xbd"
                                  "OK");
}

// Steps out of order are the caller's fault: refused, nothing written.
TEST_F(JournalRows, AStepThatDoesNotFollowIsRefusedAndChangesNothing) {
    Journal journal(dir);
    const std::int64_t running = journal.begin("k1", request).record.id;
    journal.advance(running, Phase::AmountWriting);
    const std::int64_t ended = paid(journal, "k2");
    // Eight events at this point: two for the running row and six for the ended one. The refused
    // steps must leave that number as it is.
    const std::size_t events = journal.eventsAfter(0, 100).size();
    // The first three try to repeat a phase, go back, or reach the end without finish. The others
    // give finish a state that is no end, touch a row already ended, or name an id that was never
    // given out.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"the same phase again", [&] { journal.advance(running, Phase::AmountWriting); }},
        {"a phase back", [&] { journal.advance(running, Phase::RequestAcknowledged); }},
        {"ended by advance", [&] { journal.advance(running, Phase::Ended); }},
        {"ended as running", [&] { journal.finish(running, State::Running, nullptr, nullptr); }},
        {"a step of an ended row", [&] { journal.advance(ended, Phase::ReplyReceived); }},
        {"an ended row ended again",
         [&] { journal.finish(ended, State::NotApproved, nullptr, nullptr); }},
        {"a row that does not exist", [&] { journal.advance(999, Phase::ReplyReceived); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kindOf(step), JournalFailure::Refused);
    }
    EXPECT_EQ(journal.get(running)->phase, Phase::AmountWriting);
    EXPECT_EQ(journal.get(ended)->state, State::Approved);
    EXPECT_EQ(journal.eventsAfter(0, 100).size(), events);
}

// A phase past the amount's writing implies it was written, even when the
// writing itself was not reported.
TEST_F(JournalRows, RecoveryAfterAStopEndsEachRunningRowByHowFarItGot) {
    // The dividing line is whether the amount may have reached the terminal. Before amount_writing
    // a payment can't have happened, so the row becomes NotApproved; from there on nobody can
    // tell, so it becomes Unknown. The last case jumps from request_acknowledged to reply_received
    // and still counts as Unknown.
    const struct {
        std::vector<Phase> steps;
        State recovered;
    } cases[] = {
        {{}, State::NotApproved},
        {{Phase::RequestAcknowledged}, State::NotApproved},
        {{Phase::RequestAcknowledged, Phase::AmountWriting}, State::Unknown},
        {{Phase::AmountWriting, Phase::AmountAcknowledged}, State::Unknown},
        {{Phase::RequestAcknowledged, Phase::ReplyReceived}, State::Unknown},
    };
    std::int64_t endedId = 0;
    {
        // Leaving this scope closes the journal with five rows still running, as a stopped service
        // would leave them.
        Journal journal(dir);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto id = journal.begin("k" + std::to_string(i), request).record.id;
            for (Phase phase : cases[i].steps) {
                journal.advance(id, phase);
            }
        }
        // A row that ended normally, to show that recovery leaves it alone.
        endedId = paid(journal, "ended");
    }
    Journal journal(dir);
    const auto recovered = journal.recover();
    // Only the five running rows come back; the finished one is not among them.
    ASSERT_EQ(recovered.size(), std::size(cases));
    std::vector<std::int64_t> unknown;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto row = *journal.get(recovered[i].id);
        // Recovered rows come in the order they were begun, which is what lets index i pair them
        // with the cases.
        EXPECT_EQ(row.idempotencyKey, "k" + std::to_string(i));
        EXPECT_EQ(row.state, cases[i].recovered);
        EXPECT_EQ(row.phase, Phase::Ended);
        EXPECT_TRUE(row.recovered);
        EXPECT_TRUE(isUtcMillis(row.ended));
        EXPECT_EQ(ruvposd::toJson(row), ruvposd::toJson(recovered[i]));
        EXPECT_EQ(eventTypes(journal, row.id).back(), "ended");
        if (row.state == State::Unknown) {
            unknown.push_back(row.id);
        }
    }
    EXPECT_FALSE(journal.get(endedId)->recovered);
    std::vector<std::int64_t> unresolved;
    for (const auto& row : journal.unresolved()) {
        unresolved.push_back(row.id);
    }
    // The rows recovered as Unknown are the very ones now waiting for a person's answer, in the
    // same order.
    EXPECT_EQ(unresolved, unknown);
    // A second call finds nothing running, so recovering twice does no harm.
    EXPECT_TRUE(journal.recover().empty());
}

TEST_F(JournalRows, OnlyAnUnknownOutcomeIsResolvedAndOnlyAsApprovedOrNot) {
    Journal journal(dir);
    const std::int64_t running = journal.begin("running", request).record.id;
    const std::int64_t approved = paid(journal, "approved");
    const std::int64_t declined = paid(journal, "declined", State::NotApproved);
    const std::int64_t unknown = paid(journal, "unknown", State::Unknown);
    // A running row has no outcome yet, and the approved and declined rows already have a certain
    // one. For the unknown row, Unknown and Running are no answers, and 999 is no row at all.
    const struct {
        std::int64_t id;
        State outcome;
    } refused[] = {{running, State::Approved},  {approved, State::NotApproved},
                   {declined, State::Approved}, {unknown, State::Unknown},
                   {unknown, State::Running},   {999, State::Approved}};
    const std::size_t events = journal.eventsAfter(0, 100).size();
    for (const auto& step : refused) {
        SCOPED_TRACE(step.id);
        EXPECT_EQ(kindOf([&] { journal.resolve(step.id, step.outcome, "looked"); }),
                  JournalFailure::Refused);
    }
    EXPECT_EQ(journal.eventsAfter(0, 100).size(), events);
    EXPECT_EQ(journal.unresolved().size(), 1u);

    // The returned number is that of the new resolved event, so the caller can look the event up
    // directly.
    const std::int64_t seq = journal.resolve(unknown, State::Approved, "slip printed");
    EXPECT_EQ(journal.event(seq)->type, "resolved");
    EXPECT_EQ(journal.get(unknown)->state, State::Approved);
    EXPECT_TRUE(journal.unresolved().empty());
    // The first answer made the row Approved, so it is no longer unknown and a second answer can't
    // overturn it.
    EXPECT_EQ(kindOf([&] { journal.resolve(unknown, State::NotApproved, "again"); }),
              JournalFailure::Refused);
}

TEST_F(JournalRows, PruneRefusesWhileUnsettledRowsAreAmongThoseBegunBeforeTheDate) {
    Journal journal(dir);
    const std::int64_t approved = paid(journal, "approved");
    const std::int64_t unknown = paid(journal, "unknown", State::Unknown);
    const std::int64_t running = journal.begin("running", request).record.id;
    const std::size_t events = journal.eventsAfter(0, 100).size();
    // The date lies after every row's creation, so all three rows are in range, and the unknown
    // and the running one both stand in the way.
    EXPECT_EQ(kindOf([&] { journal.prune("9999-12-31"); }), JournalFailure::Refused);
    journal.resolve(unknown, State::NotApproved, "declined on the slip");
    // With the unknown row resolved, the running row alone must still block the prune. None of the
    // rows is removed, not even the approved one that could go.
    EXPECT_EQ(kindOf([&] { journal.prune("9999-12-31"); }), JournalFailure::Refused);
    EXPECT_EQ(journal.list(0, 10).size(), 3u);
    // The one extra event is the resolution; the refused prunes wrote none.
    EXPECT_EQ(journal.eventsAfter(0, 100).size(), events + 1);

    journal.finish(running, State::NotApproved, nullptr, nullptr);
    // No row is older than this date, so the prune succeeds and removes nothing.
    EXPECT_EQ(journal.prune("2000-01-01").removed, 0);
    EXPECT_EQ(journal.prune("9999-12-31").removed, 3);
    EXPECT_TRUE(journal.list(0, 10).empty());
    EXPECT_TRUE(journal.eventsAfter(0, 100).empty());
    // Neither ids nor sequence numbers come back after a prune.
    const auto next = journal.begin("next", request);
    EXPECT_GT(next.record.id, std::max({approved, unknown, running}));
    // Thirteen events were counted above; the resolution took number 14, the finish 15, and this
    // begin takes 16. Pruning uses up no number itself.
    EXPECT_EQ(next.seq, static_cast<std::int64_t>(events) + 3);
}

TEST_F(JournalRows, PruneTakesOnlyADayOfTheCalendar) {
    Journal journal(dir);
    paid(journal, "k1");
    // The refused dates cover days and months that don't exist, such as 29 February in 2027, which
    // is no leap year. They also cover wrong forms: a missing zero, no dashes, a trailing space,
    // slashes, an empty text and the year 0000.
    const struct {
        const char* date;
        bool valid;
    } dates[] = {{"2024-02-29", true},  {"2026-12-31", true},  {"2027-02-29", false},
                 {"2027-04-31", false}, {"2027-13-01", false}, {"2027-00-10", false},
                 {"2027-1-02", false},  {"20270102", false},   {"2027-01-02 ", false},
                 {"2027/01/02", false}, {"", false},           {"0000-01-01", false}};
    for (const auto& date : dates) {
        SCOPED_TRACE(date.date);
        const JournalFailure kind = kindOf([&] { journal.prune(date.date); });
        // An accepted date makes kindOf return -1, so the comparison is false exactly when the
        // date is valid.
        EXPECT_EQ(kind == JournalFailure::Refused, !date.valid);
    }
    EXPECT_EQ(journal.list(0, 10).size(), 1u);
}

// Dialogues, retries of one key and readers at once: one row per key,
// every step's event once, in the order of their sequence numbers.
TEST_F(JournalRows, StepsFromSeveralThreadsKeepOneRowPerKeyAndEveryEvent) {
    Journal journal(dir);
    constexpr int threads = 6;
    constexpr int perThread = 15;
    std::vector<std::thread> workers;
    std::atomic<int> created{0};
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run; the journal and the counter are shared by reference.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                paid(journal, "t" + std::to_string(t) + "-" + std::to_string(i));
                // Every thread asks for the same key over and over, and only one of these 90 calls
                // may report that it created the row.
                created += journal.begin("shared", request).created ? 1 : 0;
                journal.list(0, 5);
                journal.eventsAfter(0, 5);
            }
        });
    }
    // All the writers must be done before the totals are read.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(created, 1);
    const auto rows = journal.list(0, 1000);
    // 6 threads times 15 keys gives 90 rows, and the shared key adds one: 91.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(threads * perThread + 1));
    const auto events = journal.eventsAfter(0, 10000);
    // Each of the 90 finished rows has six events, and the shared row has only its accepted event:
    // 541. The limit of 10000 is well above that, so nothing is cut off.
    EXPECT_EQ(events.size(), static_cast<std::size_t>(threads * perThread * 6 + 1));
    std::set<std::int64_t> seqs;
    for (std::size_t i = 0; i < events.size(); ++i) {
        seqs.insert(events[i].seq);
        if (i > 0) {
            EXPECT_GT(events[i].seq, events[i - 1].seq);
        }
    }
    EXPECT_EQ(seqs.size(), events.size());
}

} // namespace
} // namespace journaltest
