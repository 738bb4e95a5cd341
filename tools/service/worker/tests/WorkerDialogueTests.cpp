// Every call through the worker against the simulated terminal: the texts
// as the service keeps them, the steps in the order of the dialogue, and
// the ends of the terminal's faults.
#include "WorkerFixture.h"

#include "Operations.h"
#include "TextCatalogue.h"

#include "ruvsim/fault.hpp"

#include <cstdio>
#include <map>
#include <optional>

using ruvposd::DialogueEnd;
using ruvposd::DialogueJob;

namespace {

// A card number in clear, as a terminal may send it, and how the service
// may keep it: its count, then all but the last four hidden.
const std::string clearCard = "4111111111111234";
const std::string maskedCard = "16************1234";

std::string twelveDigits(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%012d", value);
    return text;
}

// The library's frames that reached the terminal, by type.
std::string libraryFrames(const ruvsim::Dialogue& dialogue) {
    std::string types;
    for (const auto& frame : dialogue.frames) {
        if (frame.from == ruvsim::Side::Library) {
            types += frame.type;
        }
    }
    return types;
}

ruvsim::Plan faultPlan(const char* fault) {
    ruvsim::Plan plan;
    plan.faults.push_back(*ruvsim::parseFault(fault));
    return plan;
}

} // namespace

TEST_F(WorkerTest, EveryOperationGivesItsTextsWithTheCardMaskedAndItsSteps) {
    ruvsim::Plan plan;
    plan.reply.cardholder = clearCard;
    for (const auto& operation : ruvcli::operations()) {
        SCOPED_TRACE(operation.function);
        DialogueJob job{operation.function, {}};
        // Numbers that differ, so that one passed in another's place shows.
        std::map<std::string, std::string> echoed;
        for (const auto& number : operation.numbers) {
            job.numbers.push_back(std::min(number.maximum, 1500 + 111 * int(job.numbers.size())));
            echoed[number.entry] = twelveDigits(job.numbers.back());
        }
        const Exchange seen = exchange(job, plan);
        ASSERT_EQ(seen.end.kind, DialogueEnd::Kind::Result) << seen.end.error;
        EXPECT_TRUE(seen.dialogue.complete);
        EXPECT_EQ(seen.dialogue.problems, std::vector<std::string>{});
        // The listener heard the message that went on the line, before and
        // after it went.
        const std::string frames = libraryFrames(seen.dialogue);
        ASSERT_EQ(frames.size(), 2u) << frames;
        EXPECT_EQ(seen.steps, wholeDialogue(frames[1]));

        const std::map<std::string, std::string> replied{
            {"TerminalId", plan.reply.terminalId},
            {"BookkeepingPeriod", plan.reply.bookkeepingPeriod},
            {"AuthorizationCode", plan.reply.authorizationCode},
            {"RetrievalReferenceNumber", plan.reply.retrievalReferenceNumber},
            {"CardholderId", maskedCard}};
        ASSERT_EQ(seen.end.texts.size(), operation.reply.size());
        for (std::size_t i = 0; i < operation.reply.size(); ++i) {
            const std::string name = operation.reply[i].name;
            const auto known = replied.find(name);
            EXPECT_EQ(seen.end.texts[i], known != replied.end() ? known->second : echoed[name])
                << name;
        }
    }
}

TEST_F(WorkerTest, TestConnectionOpensThePortAndSaysNothingOnIt) {
    const Exchange seen = exchange({"testConnection", {}});
    EXPECT_EQ(seen.end.kind, DialogueEnd::Kind::Result) << seen.end.error;
    EXPECT_EQ(seen.end.texts, std::vector<std::string>{});
    EXPECT_EQ(seen.steps, std::vector<std::string>{});
    EXPECT_EQ(seen.dialogue.received, "");
    EXPECT_TRUE(portIsFree());
}

// The terminal's refusals and breaks: the library's text in UTF-8, as the
// catalogue lists it, and the steps heard up to the fault.
TEST_F(WorkerTest, TheTerminalsFaultsEndTheCallWithTheLibrarysTextAfterTheStepsBeforeThem) {
    const Exchange clean = exchange({"functionOne", {1500}});
    const std::string frames = libraryFrames(clean.dialogue);
    ASSERT_EQ(frames.size(), 2u);
    const std::vector<std::string> whole = wholeDialogue(frames[1]);
    ASSERT_EQ(clean.steps, whole);
    const struct {
        const char* fault;
        std::size_t heard;
    } cases[] = {
        {"approval:nak", 0},
        {"request:abort:17", 1},
        {"answer:nak", 3},
        {"reply:abort:17", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const Exchange seen = exchange({"functionOne", {1500}}, faultPlan(c.fault));
        ASSERT_EQ(seen.end.kind, DialogueEnd::Kind::Failure);
        EXPECT_NE(ruvcli::entryFor(seen.end.error), nullptr) << seen.end.error;
        EXPECT_EQ(seen.steps, std::vector<std::string>(whole.begin(), whole.begin() + c.heard));
        EXPECT_TRUE(portIsFree());
    }
}

// A "no" before the amount or closing message: not a byte of it reaches
// the line, and the call fails with the text that says so.
TEST_F(WorkerTest, AMessageTheServiceWithholdsNeverReachesTheLine) {
    for (const DialogueJob& job :
         {DialogueJob{"functionOne", {1500}}, DialogueJob{"functionC", {}}}) {
        SCOPED_TRACE(job.function);
        const Exchange seen = exchange(job, {}, false);
        ASSERT_EQ(seen.end.kind, DialogueEnd::Kind::Failure);
        EXPECT_EQ(seen.end.error, ruvposd::withheldText);
        EXPECT_EQ(libraryFrames(seen.dialogue), "1");
        ASSERT_EQ(seen.steps.size(), 3u);
        EXPECT_EQ(seen.steps[2].rfind("mayWrite ", 0), 0u) << seen.steps[2];
        EXPECT_TRUE(portIsFree());
        EXPECT_EQ(exchange(job).end.kind, DialogueEnd::Kind::Result);
    }
}

TEST_F(WorkerTest, RunRefusesACallTheLibraryLacksAndASecondCall) {
    Recorder recorder;
    const DialogueJob wrong[] = {
        {"functionZ", {}}, {"functionOne", {}}, {"functionC", {1}}, {"testConnection", {1}}};
    for (const DialogueJob& job : wrong) {
        EXPECT_THROW(worker->run(job, recorder), std::invalid_argument) << job.function;
    }
    ruvsim::Plan silent = faultPlan("reply:silence");
    terminal->enqueue(silent);
    worker->run({"functionOne", {1500}}, recorder);
    ASSERT_TRUE(recorder.waitForSteps(4));
    Recorder second;
    EXPECT_THROW(worker->run({"functionOne", {1500}}, second), std::logic_error);
    worker->abandon();
    EXPECT_EQ(second.steps(), std::vector<std::string>{});
    EXPECT_EQ(second.ends().size(), 0u);
    EXPECT_EQ(recorder.ends().size(), 1u);
}

// The next call may start from inside the last one's ended(), as a service
// that takes its next request at once does.
TEST_F(WorkerTest, TheNextCallMayStartFromTheLastOnesEnd) {
    class Chained : public Recorder {
      public:
        Chained(ruvposd::DialogueWorker& worker, Recorder& next) : worker_(worker), next_(next) {}
        void ended(const DialogueEnd& end) override {
            worker_.run({"functionOne", {1500}}, next_);
            Recorder::ended(end);
        }

      private:
        ruvposd::DialogueWorker& worker_;
        Recorder& next_;
    };
    Recorder second;
    Chained first(*worker, second);
    worker->run({"functionOne", {1500}}, first);
    EXPECT_EQ(first.waitForEnd().kind, DialogueEnd::Kind::Result);
    EXPECT_EQ(second.waitForEnd().kind, DialogueEnd::Kind::Result);
    terminal->sync();
    const std::vector<ruvsim::Dialogue> dialogues = terminal->dialogues();
    ASSERT_EQ(dialogues.size(), 2u);
    EXPECT_TRUE(dialogues[0].complete && dialogues[1].complete);
}

// A port that is not there: each call fails with the library's text, and
// the worker stays for the next.
TEST_F(WorkerTest, AMissingPortFailsTheCallWithTheLibrarysText) {
    worker = std::make_unique<ruvposd::DialogueWorker>(
        testProgram(), ruvposd::LineSettings{"/dev/no-such-port", 1, 1});
    for (const DialogueJob& job :
         {DialogueJob{"functionOne", {1500}}, DialogueJob{"testConnection", {}}}) {
        SCOPED_TRACE(job.function);
        const Exchange seen = exchange(job);
        ASSERT_EQ(seen.end.kind, DialogueEnd::Kind::Failure);
        EXPECT_NE(ruvcli::entryFor(seen.end.error), nullptr) << seen.end.error;
        EXPECT_EQ(seen.steps, std::vector<std::string>{});
    }
}

// A program that cannot start is refused by run(); one that is not a worker
// ends at once, and the call with it: refused by run() when it ended before
// the call was given to it, else Lost. Either way with how it ended, and
// nothing on the line.
TEST_F(WorkerTest, AProgramThatIsNoWorkerIsRefusedOrEndsTheCallAsLost) {
    worker.reset();
    const WithoutShim systemPrograms;
    Recorder recorder;
    worker = std::make_unique<ruvposd::DialogueWorker>(
        "/no/such/program", ruvposd::LineSettings{pty.slavePath(), 1, 1});
    EXPECT_THROW(worker->run({"functionOne", {1500}}, recorder), std::runtime_error);
    worker = std::make_unique<ruvposd::DialogueWorker>(
        "/bin/false", ruvposd::LineSettings{pty.slavePath(), 1, 1});
    std::string detail;
    try {
        worker->run({"functionOne", {1500}}, recorder);
        const DialogueEnd end = recorder.waitForEnd();
        EXPECT_EQ(end.kind, DialogueEnd::Kind::Lost);
        detail = end.detail;
    } catch (const std::runtime_error& refused) {
        detail = refused.what();
    }
    EXPECT_EQ(detail, "the worker exited with status 1");
    EXPECT_LE(recorder.ends().size(), 1u);
    EXPECT_EQ(terminal->sync().received, "");
}

// From a listener's callback, abandon() cannot wait for the call's end,
// which comes after the callback: it refuses. From ended() there is
// nothing left to abandon, and the worker stays.
TEST_F(WorkerTest, AbandonFromACallbackRefusesOrIsNothingAfterTheEnd) {
    class Abandoning : public Recorder {
      public:
        explicit Abandoning(ruvposd::DialogueWorker& worker) : worker_(worker) {}
        void received(char type) override {
            refused += attempt();
            Recorder::received(type);
        }
        void ended(const DialogueEnd& end) override {
            refused += attempt();
            Recorder::ended(end);
        }
        int refused = 0;

      private:
        int attempt() {
            try {
                worker_.abandon();
                return 0;
            } catch (const std::logic_error&) {
                return 1;
            }
        }
        ruvposd::DialogueWorker& worker_;
    };
    Abandoning abandoning(*worker);
    worker->run({"functionOne", {1500}}, abandoning);
    EXPECT_EQ(abandoning.waitForEnd().kind, DialogueEnd::Kind::Result);
    EXPECT_EQ(abandoning.refused, 2);
    const std::vector<pid_t> serving = childrenOf(::getpid());
    terminal->sync();
    EXPECT_EQ(exchange({"functionOne", {1500}}).end.kind, DialogueEnd::Kind::Result);
    EXPECT_EQ(childrenOf(::getpid()), serving);
}
