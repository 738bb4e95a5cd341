// ruvpos-sim as a program, against the library itself through its public
// header, with the line-settings shim preloaded as every pty user needs.
#include "RuvPosInterface.h"
#include "library_calls.hpp"
#include "process.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/recording.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace ruvsim::test {
namespace {

const std::string sim = RUVSIM_PROGRAM;
const std::string cli = RUVSIM_CLI;

Outcome payment(int32_t amount) {
    return callLibrary(6, [amount](Texts* t) { return functionOne(t, amount, onResult, onError); });
}

Outcome closing() {
    return callLibrary(4, [](Texts* t) { return functionC(t, onResult, onError); });
}

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ruvpos-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        deinitlibrary();
        for (const auto& file : files)
            std::remove(file.c_str());
        rmdir(dir.c_str());
    }
    std::string file(const std::string& name) {
        files.push_back(dir + "/" + name);
        return files.back();
    }

    std::string dir;
    std::vector<std::string> files;
};

std::string bytesFrom(const std::string& path, Side side) {
    std::ifstream in(path);
    std::string all;
    for (const auto& chunk : readRecording(in))
        if (chunk.from == side)
            all += chunk.bytes;
    return all;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A technician's day: the relay between the register and the terminal
// records a payment and a closing, and the recording, its card-holder data
// masked, then stands in for the terminal.
TEST_F(Program, RelayPassesTheDialoguesAndItsMaskedRecordingReplaysThem) {
    const std::string simRecord = file("sim.rec");
    const std::string relayRecord = file("relay.rec");
    Process terminal({sim, "--pty", "--record", simRecord, "--show-cardholder", "--cardholder",
                      "4111111111111111"});
    const std::string terminalPath = terminal.readLine();
    Process relay({sim, "--relay", terminalPath, "--trace", "--record", relayRecord});
    const std::string registerPath = relay.readLine();

    ASSERT_EQ(initlibrary(0, registerPath.c_str(), 1, 1, onError), 1);
    const Outcome paid = payment(1500);
    EXPECT_EQ(paid.result, 1) << paid.error;
    EXPECT_EQ(paid.texts,
              (std::vector<std::string>{"12345678", "000001", "A1B2C3", "000000000000001",
                                        "000000001500", "164111111111111111"}));
    const Outcome closed = closing();
    EXPECT_EQ(closed.result, 1) << closed.error;
    EXPECT_EQ(relay.finish(), 0) << relay.err();
    EXPECT_EQ(terminal.finish(), 0) << terminal.err();

    // Byte for byte what the terminal saw on its own line, but for the card
    // number, which only the recording asked to keep it has whole.
    EXPECT_EQ(bytesFrom(relayRecord, Side::Library), bytesFrom(simRecord, Side::Library));
    EXPECT_TRUE(has(bytesFrom(simRecord, Side::Terminal), "164111111111111111"));
    EXPECT_TRUE(has(bytesFrom(relayRecord, Side::Terminal), "16************1111"));
    EXPECT_FALSE(has(bytesFrom(relayRecord, Side::Terminal), "4111111111"));
    EXPECT_TRUE(has(textOf(relayRecord), "# card-holder data masked")) << textOf(relayRecord);
    EXPECT_EQ(bytesFrom(relayRecord, Side::Library).size(), 6 + 1 + 26 + 1 + 6 + 1 + 11u);
    const std::string& trace = relay.out();
    EXPECT_TRUE(has(trace, "ECR->POS  '4' SendAmount6, 26 bytes, check 34 ok")) << trace;
    EXPECT_TRUE(has(trace, "POS->ECR  '5' Authorisation5, 72 bytes")) << trace;
    EXPECT_TRUE(has(trace, "CardholderId             16************1111")) << trace;
    EXPECT_TRUE(has(trace, "POS->ECR  'J' ClosePeriodResponseJ, 42 bytes")) << trace;

    Process replay({sim, "--pty", "--replay", relayRecord});
    const std::string replayPath = replay.readLine();
    ASSERT_EQ(initlibrary(0, replayPath.c_str(), 1, 1, onError), 1);
    const Outcome repaid = payment(1500);
    std::vector<std::string> maskedTexts = paid.texts;
    maskedTexts.back() = "16************1111";
    EXPECT_EQ(repaid.texts, maskedTexts) << repaid.error;
    EXPECT_EQ(closing().texts, closed.texts);
    EXPECT_EQ(replay.finish(), 0);
    EXPECT_EQ(replay.err(), "");
}

// The committed example: a declined card, a frame that leaves most of
// itself unread on the line, an approval, then the command line's reply;
// the operations follow each other at once, as a register's do.
TEST_F(Program, PlaysAScenarioAndLeavesNoStaleBytesBetweenOperations) {
    Process terminal({sim, "--pty", "--scenario", RUVSIM_SCENARIOS "/field-day.txt"});
    const std::string path = terminal.readLine();
    ASSERT_EQ(initlibrary(0, path.c_str(), 1, 1, onError), 1);
    const Outcome declined = payment(1500);
    const Outcome broken = payment(1500);
    const Outcome approved = payment(1500);
    const Outcome plain = payment(1500);
    EXPECT_EQ(terminal.finish(), 0);

    EXPECT_EQ(declined.result, 0);
    EXPECT_EQ(broken.result, 0);
    EXPECT_EQ(approved.result, 1) << approved.error;
    ASSERT_EQ(approved.texts.size(), 6u);
    EXPECT_EQ(approved.texts[0], "T0000001");
    EXPECT_EQ(approved.texts[2], "AUTH01");
    EXPECT_EQ(approved.texts[5], "164111111111111111");
    EXPECT_EQ(plain.result, 1) << plain.error;
    ASSERT_EQ(plain.texts.size(), 6u);
    EXPECT_EQ(plain.texts[0], "12345678");
    EXPECT_EQ(terminal.err(), "dialogue: 1 2\n"
                              "  fault: request:abort:30\n"
                              "dialogue: 1 B\n"
                              "  fault: request:type:B\n"
                              "dialogue: 1 3 4 5, complete\n"
                              "dialogue: 1 3 4 5, complete\n");
}

// Started as a service starts it, with /dev/null for standard input: the
// simulator and the relay serve on until a stop signal, then end cleanly,
// the relay's recording and the simulator's summary whole.
TEST_F(Program, ServesOnWithoutInputAndStopsCleanlyOnASignal) {
    const std::string relayRecord = file("relay.rec");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Process terminal({sim, "--pty"}, Process::Input::DevNull);
        Process relay({sim, "--relay", terminal.readLine(), "--record", relayRecord},
                      Process::Input::DevNull);
        const std::string registerPath = relay.readLine();
        ASSERT_EQ(initlibrary(0, registerPath.c_str(), 1, 1, onError), 1);
        const Outcome paid = payment(1500);
        EXPECT_EQ(paid.result, 1) << paid.error;
        EXPECT_EQ(relay.finish(signal), 0) << relay.err();
        EXPECT_EQ(terminal.finish(signal), 0) << terminal.err();
        EXPECT_EQ(terminal.err(), "dialogue: 1 3 4 5, complete\n");
        EXPECT_EQ(bytesFrom(relayRecord, Side::Terminal).size(), 1 + 6 + 1 + 72u);
    }
}

// Other programs on the register's line mid-payment, while the terminal
// holds its reply back: one that had the line open before the library and
// lets go of it, and a second register program (`ruvpos test`) that is
// refused. The payment gets its reply and the terminal its ACK, straight
// from the simulator and through the relay to a second simulator. Both
// programs close the line without the line-settings shim: the shim drops
// unread input at every close of a pty, as a serial port does at its last,
// and would take the library's answer away itself.
TEST_F(Program, APaymentCompletesWhileOtherProgramsOpenAndCloseItsLine) {
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "through the relay" : "straight");
        std::vector<std::string> terminalArgs = {sim, "--pty", "--fault", "reply:delay:1500"};
        if (!relayed)
            terminalArgs.push_back("--trace");
        Process terminal(terminalArgs);
        std::string path = terminal.readLine();
        std::optional<Process> relay;
        if (relayed) {
            relay.emplace(std::vector<std::string>{sim, "--relay", path, "--trace"});
            path = relay->readLine();
        }
        Process& traced = relayed ? *relay : terminal;

        const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(initlibrary(0, path.c_str(), 1, 1, onError), 1);
        auto paid = std::async(std::launch::async, [] { return payment(1500); });
        // The amount message has come: the terminal holds its reply back.
        for (std::string line = "-"; !line.empty() && !has(line, "'4' SendAmount6");)
            line = traced.readLine();
        Process refused({cli, "test", "--port", path}, Process::Input::Pipe,
                        Process::Preload::Dropped);
        EXPECT_NE(refused.finish(), 0) << refused.err();
        syscall(SYS_close, holder);

        // A guard against a hanging test: a payment that never gets its
        // reply ends when the line does.
        if (paid.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            ADD_FAILURE() << "the payment got no reply";
            if (relay)
                relay->finish();
            terminal.finish();
        }
        const Outcome outcome = paid.get();
        EXPECT_EQ(outcome.result, 1) << outcome.error;
        EXPECT_EQ(outcome.texts.size(), 6u);
        if (relay) {
            EXPECT_EQ(relay->finish(), 0) << relay->err();
        }
        EXPECT_EQ(terminal.finish(), 0) << terminal.err();
        EXPECT_EQ(terminal.err(), "dialogue: 1 3 4 5, complete\n"
                                  "  fault: reply:delay:1500\n");
    }
}

// Served on a pty of another program's (--device, or --relay to it), the
// simulator sets the line to 1200 7E2 as on any serial device; started
// without the line-settings shim, it preloads the one that this build made
// into itself, or the one that RUVPOS_PTYLINE_LIBRARY names, and refuses a
// variable that names no readable file. The shim writes every setting it
// accepts to the file that RUVPOS_PTYLINE_RECORD names.
TEST_F(Program, OnAnotherProgramsPtyItPreloadsTheShimItself) {
    const struct {
        const char* option;
        const char* variable;
        int status;
    } cases[] = {
        {"--device", nullptr, 0},
        {"--relay", nullptr, 0},
        {"--device", "the build's shim", 0},
        {"--device", "/nonexistent/libruvpos-ptyline.so", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.option) + " with the variable " +
                     (test.variable != nullptr ? test.variable : "unset"));
        Pty line;
        const std::string record = file("settings.txt");
        std::remove(record.c_str());
        // The tests run with this build's shim preloaded.
        const char* preloaded = std::getenv("LD_PRELOAD");
        ASSERT_NE(preloaded, nullptr);
        const std::string chosen = test.variable == nullptr               ? std::string()
                                   : std::string(test.variable)[0] == '/' ? test.variable
                                                                          : preloaded;
        setenv("RUVPOS_PTYLINE_RECORD", record.c_str(), 1);
        if (test.variable != nullptr)
            setenv("RUVPOS_PTYLINE_LIBRARY", chosen.c_str(), 1);
        Process program({sim, test.option, line.slavePath()}, Process::Input::Pipe,
                        Process::Preload::Dropped);
        unsetenv("RUVPOS_PTYLINE_RECORD");
        unsetenv("RUVPOS_PTYLINE_LIBRARY");
        if (std::string(test.option) == "--relay" && test.status == 0) {
            EXPECT_FALSE(program.readLine().empty());
        }
        EXPECT_EQ(program.finish(), test.status) << program.err();
        if (test.status != 0) {
            EXPECT_TRUE(
                has(program.err(), std::string("ruvpos-sim: RUVPOS_PTYLINE_LIBRARY names ") +
                                       chosen + ", which cannot be read"))
                << program.err();
            continue;
        }
        EXPECT_FALSE(has(program.err(), "keeps its line settings")) << program.err();
        EXPECT_TRUE(
            has(textOf(record), "device=" + line.slavePath() + " baud=1200 data=7 parity=E stop=2"))
            << textOf(record);
    }
}

} // namespace
} // namespace ruvsim::test
