// No card number in the clear, whatever the terminal's framing: every
// operation that returns card-holder data, against every reply fault of the
// simulator, run by the library itself through the relay; the simulator's
// trace, the relay's trace (as `ruvpos --trace` shows it) and its masked
// recording, the replay of that recording and the replay's own trace and
// recording hold neither the number nor 7 of its digits in a row, and the
// replay ends the operation as the original did.
#include "RuvPosInterface.h"
#include "library_calls.hpp"
#include "ruvsim/fault.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/recording.hpp"
#include "ruvsim/relay.hpp"
#include "ruvsim/replay.hpp"
#include "ruvsim/terminal.hpp"
#include "ruvsim/trace.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace ruvsim::test {
namespace {

const std::string card = "4975318642097531";

struct Operation {
    const char* name;
    char reply;
    int texts;
    std::function<int32_t(Texts*)> run;
};

const Operation operations[] = {
    {"functionOne", '5', 6, [](Texts* t) { return functionOne(t, 1500, onResult, onError); }},
    {"functionTwo", '5', 6, [](Texts* t) { return functionTwo(t, 1500, onResult, onError); }},
    {"functionThree", '7', 7,
     [](Texts* t) { return functionThree(t, 1500, 200, onResult, onError); }},
    {"functionFour", '5', 6, [](Texts* t) { return functionFour(t, 1500, onResult, onError); }},
    {"functionFive", '5', 6, [](Texts* t) { return functionFive(t, 1500, onResult, onError); }},
    {"functionSix", '7', 7, [](Texts* t) { return functionSix(t, 1500, 200, onResult, onError); }},
    {"functionSeven", '9', 7,
     [](Texts* t) { return functionSeven(t, 1500, 30, 7, onResult, onError); }},
    {"functionEight", 'B', 8,
     [](Texts* t) { return functionEight(t, 1500, 200, 30, 7, onResult, onError); }},
    {"functionNine", 'D', 6, [](Texts* t) { return functionNine(t, 30, 7, onResult, onError); }},
    {"functionA", 'F', 6, [](Texts* t) { return functionA(t, 30, 7, onResult, onError); }},
    {"functionB", 'H', 6, [](Texts* t) { return functionB(t, 1500, 7, onResult, onError); }},
};

Outcome run(const Operation& operation) {
    return callLibrary(operation.texts, operation.run);
}

// The payload offset of the reply's card-holder count.
std::size_t countAt(char reply) {
    std::size_t at = 1;
    for (const auto& spec : layoutOf(reply)) {
        if (spec.field == Field::Cardholder)
            return at;
        at += spec.width;
    }
    return 0;
}

struct Case {
    std::string fault;
    // The library waits for bytes that never come: the line is hung up
    // once the terminal has sent all it sends.
    bool libraryWaits;
};

// The reply faults for a reply type, in the syntax of --fault.
std::vector<Case> faultsFor(char reply) {
    const std::size_t count = countAt(reply);
    const std::string digits = std::to_string(count + 2 + 5);
    const std::string other = reply == '5' ? "7" : "5";
    return {
        {"reply:start:7F", false},
        {"reply:start:34", false},
        {"reply:insert:10:03", false},
        {"reply:insert:10:02", false},
        {"reply:insert:" + digits + ":03", false},
        {"reply:insert:" + digits + ":02", false},
        {"reply:insert:" + std::to_string(count) + ":03", false},
        {"reply:insert:" + digits + ":41", false},
        {"reply:count:04", false},
        {"reply:count:-1", false},
        {"reply:count:99", true},
        {"reply:field:TerminalId:1", true},
        {"reply:field:CardholderId:20" + card, true},
        {"reply:check", false},
        {"reply:type:" + other, false},
        {"reply:cut:" + std::to_string(count + 1 + 2 + 6), true},
        {"reply:delay:1", false},
    };
}

// Everything one side of the line shows and keeps.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::string trace;
    std::ostringstream recording;
    std::size_t terminalBytes = 0;
    Tracer tracer{Clock::now(), false, [this](const std::string& line) { trace += line + "\n"; }};
    Recorder recorder{recording, Clock::now()};

    LineObserver observer() {
        return [this](const Chunk& chunk) {
            std::lock_guard lock(mutex);
            tracer.add(chunk);
            recorder.add(chunk);
            if (chunk.from == Side::Terminal)
                terminalBytes += chunk.bytes.size();
            changed.notify_all();
        };
    }
    void finish() {
        std::lock_guard lock(mutex);
        tracer.flush();
        recorder.finish();
    }
    std::vector<RecordedChunk> recorded() {
        std::istringstream in(recording.str());
        return readRecording(in);
    }
    // The terminal's bytes of the recording, as they would replay.
    std::string recordedTerminal() {
        std::string all;
        for (const auto& chunk : recorded())
            if (chunk.from == Side::Terminal)
                all += chunk.bytes;
        return all;
    }
    std::size_t sentByTerminal() {
        std::lock_guard lock(mutex);
        return terminalBytes;
    }
    void waitForTerminalBytes(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return terminalBytes >= count; });
    }
};

// The first run of 7 of the card's digits that `text` holds, or "".
std::string cardDigitsIn(const std::string& text) {
    for (std::size_t at = 0; at + 7 <= card.size(); ++at)
        if (text.find(card.substr(at, 7)) != std::string::npos)
            return card.substr(at, 7);
    return "";
}

// The card-holder text as a masked recording replays it.
std::string masked(const std::string& cardholder) {
    std::string text = cardholder;
    for (std::size_t i = 2; i + 4 < text.size(); ++i)
        text[i] = '*';
    return text;
}

// The simulated terminal on one pty, the relay between it and the
// library's pty, as a technician puts it between a register and a terminal.
Outcome liveRun(const Operation& operation, const Case& c, Seen& terminalSide, Seen& relayed) {
    Pty terminalLine;
    Options options;
    options.defaults.reply.cardholder = card;
    options.defaults.faults = {*parseFault(c.fault)};
    options.onLine = terminalSide.observer();
    Terminal terminal(terminalLine, options);
    Pty registerLine;
    Relay relay(registerLine, ::open(terminalLine.slavePath().c_str(), O_RDWR | O_NOCTTY),
                relayed.observer());
    terminal.start();
    relay.start();
    initlibrary(0, registerLine.slavePath().c_str(), 1, 1, onError);
    auto done = std::async(std::launch::async, [&] { return run(operation); });
    if (c.libraryWaits) {
        terminal.waitForFault(FaultPoint::Reply);
        relayed.waitForTerminalBytes(terminalSide.sentByTerminal());
        relay.stop();
    }
    const Outcome outcome = done.get();
    relay.stop();
    terminal.stop();
    terminalSide.finish();
    relayed.finish();
    return outcome;
}

Outcome replayRun(const Operation& operation, const Case& c, std::vector<RecordedChunk> recording,
                  std::size_t terminalBytes, Seen& seen) {
    Pty pty;
    ReplayOptions options;
    options.onLine = seen.observer();
    Replayer replayer(pty, std::move(recording), options);
    replayer.start();
    initlibrary(0, pty.slavePath().c_str(), 1, 1, onError);
    auto done = std::async(std::launch::async, [&] { return run(operation); });
    if (c.libraryWaits) {
        seen.waitForTerminalBytes(terminalBytes);
        replayer.stop();
    }
    const Outcome outcome = done.get();
    replayer.stop();
    seen.finish();
    return outcome;
}

class CardData : public ::testing::TestWithParam<Operation> {
  protected:
    void TearDown() override { deinitlibrary(); }
};

TEST_P(CardData, NeverInTheClearWhateverTheFramingAndTheMaskedRecordingReplays) {
    const Operation& operation = GetParam();
    for (const Case& c : faultsFor(operation.reply)) {
        SCOPED_TRACE(std::string(operation.name) + " --fault " + c.fault);
        Seen terminalSide;
        Seen live;
        const Outcome original = liveRun(operation, c, terminalSide, live);
        const std::string recorded = live.recordedTerminal();
        Seen replayed;
        const Outcome again = replayRun(operation, c, live.recorded(), recorded.size(), replayed);
        const std::pair<const char*, std::string> shown[] = {
            {"the simulator's trace", terminalSide.trace},
            {"the relay's trace", live.trace},
            {"the relay's recording", recorded},
            {"the replay's trace", replayed.trace},
            {"the replay's recording", replayed.recordedTerminal()},
        };
        for (const auto& [what, text] : shown)
            EXPECT_EQ(cardDigitsIn(text), "") << what << ":\n" << text;
        if (c.libraryWaits)
            continue;
        EXPECT_EQ(again.result, original.result);
        EXPECT_EQ(again.error, original.error);
        if (original.result == 1 && again.texts.size() == original.texts.size()) {
            EXPECT_EQ(again.texts.back(), masked(original.texts.back()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationWithACardNumber, CardData, ::testing::ValuesIn(operations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ruvsim::test
