// ruvposd's settings from the command line and a config file.
#include "Options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace ruvposd {
namespace {

using Words = std::vector<std::string>;

// No command word means run. --listen may be repeated and keeps its order, port 0 is allowed, and
// the brackets of [::1] are not part of the address.
TEST(Options, TheStartOfTheReadme) {
    const Options options =
        parseOptions({"--port", "/dev/ttyUSB0", "--ecr", "7", "--operator", "42", "--state-dir",
                      "/tmp/x", "--listen", "127.0.0.1:0", "--listen", "[::1]:9000"});
    EXPECT_EQ(options.command, Command::Run);
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
    EXPECT_EQ(options.ecrNumber, 7);
    EXPECT_EQ(options.operatorNumber, 42);
    ASSERT_EQ(options.listen.size(), 2u);
    EXPECT_EQ(options.listen[0].address, "127.0.0.1");
    EXPECT_EQ(options.listen[0].port, 0);
    EXPECT_EQ(options.listen[1].address, "::1");
    EXPECT_EQ(options.listen[1].port, 9000);
}

TEST(Options, BothLoopbackAddressesByDefault) {
    const Options options = parseOptions({"run", "--port", "COM3", "--state-dir", "/tmp/x"});
    ASSERT_EQ(options.listen.size(), 2u);
    EXPECT_EQ(options.listen[0].address, "127.0.0.1");
    EXPECT_EQ(options.listen[1].address, "::1");
    EXPECT_EQ(options.listen[0].port, defaultPort);
    EXPECT_EQ(options.ecrNumber, 1);
}

TEST(Options, RefusedCommandLines) {
    // Each row breaks one rule. 65536 is one above the highest port, and 99 and 0 lie outside the
    // ECR numbers just as 10000 and -1 lie outside the operator's. A trailing letter spoils a
    // number, so 1x is not read as 1. --port may not be repeated, unlike --listen, and pruning
    // needs its --before.
    const Words refused[] = {
        {"--state-dir", "/tmp/x"},                   // no port
        {"--port", "P", "--listen", "0.0.0.0:8731"}, // not loopback
        {"--port", "P", "--listen", "192.168.1.5:8731"},
        {"--port", "P", "--listen", "[::]:8731"},
        {"--port", "P", "--listen", "127.0.0.1"},
        {"--port", "P", "--listen", "127.0.0.1:65536"},
        {"--port", "P", "--ecr", "99"},
        {"--port", "P", "--ecr", "0"},
        {"--port", "P", "--ecr", "1x"},
        {"--port", "P", "--operator", "10000"},
        {"--port", "P", "--operator", "-1"},
        {"--port", "P", "--port", "Q"},
        {"--port", "P", "--bogus", "1"},
        {"--port"},
        {"pay", "--port", "P"},
        {"journal", "prune", "--state-dir", "/tmp/x"},
    };
    for (const Words& words : refused) {
        // Joined only to name the row in a failure's message.
        std::string shown;
        for (const auto& word : words)
            shown += word + " ";
        EXPECT_THROW(parseOptions(words), UsageError) << shown;
    }
}

// The file gives the port, the command line's ECR number 6 replaces the file's 5, and a repeated
// key such as allow-origin collects its values in order. One listen line replaces both default
// addresses. Comments and blank lines are skipped.
TEST(Options, TheCommandLineWinsOverTheConfigFile) {
    const std::string file = testing::TempDir() + "ruvposd-options.conf";
    {
        // The block closes the stream, so the text is on file before parseOptions reads it.
        std::ofstream config(file);
        config << "# the register's terminal\n"
                  "port = /dev/ttyS0\n"
                  "ecr = 5\n"
                  "\n"
                  "allow-origin = https://pos.example\n"
                  "allow-origin = https://backoffice.example\n"
                  "listen = 127.0.0.1:8000\n";
    }
    const Options options = parseOptions({"--config", file, "--ecr", "6", "--state-dir", "/s"});
    EXPECT_EQ(options.port, "/dev/ttyS0");
    EXPECT_EQ(options.ecrNumber, 6);
    EXPECT_EQ(options.allowedOrigins, (Words{"https://pos.example", "https://backoffice.example"}));
    ASSERT_EQ(options.listen.size(), 1u);
    EXPECT_EQ(options.listen[0].port, 8000);

    // The temporary stream empties the file, writes and closes by the end of the statement. This
    // line lacks its equals sign; the next text has an unknown key.
    std::ofstream(file) << "port /dev/ttyS0\n";
    EXPECT_THROW(parseOptions({"--config", file}), UsageError);
    std::ofstream(file) << "tty = /dev/ttyS0\n";
    EXPECT_THROW(parseOptions({"--config", file}), UsageError);
    std::remove(file.c_str());
    // A config file that is named but missing is refused, even though the command line gives the
    // port.
    EXPECT_THROW(parseOptions({"--config", file, "--port", "P"}), UsageError);
}

// systemd passes STATE_DIRECTORY as a list separated by colons, and the first entry is taken. The
// variable is removed before the checks so that it does not reach other tests; the last check
// shows that it is read anew at each parse.
TEST(Options, TheUnitsStateDirectoryIsTheDefault) {
    ::setenv("STATE_DIRECTORY", "/var/lib/ruvposd-unit:/var/lib/other", 1);
    const Options options = parseOptions({"--port", "P"});
    ::unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(options.stateDirectory, "/var/lib/ruvposd-unit");
    EXPECT_NE(parseOptions({"--port", "P"}).stateDirectory, "/var/lib/ruvposd-unit");
}

TEST(Options, TheOtherCommands) {
    EXPECT_EQ(parseOptions({"token", "--state-dir", "/s"}).command, Command::Token);
    // Windows' service commands: the two that serve need the port.
    const struct {
        // The row's first word serves as its label when a check fails. Remove, start and stop
        // parse without a port, since they only address a service that is already installed.
        Words words;
        Command command;
    } service[] = {
        {{"install", "--port", "COM3"}, Command::Install},
        {{"service", "--port", "COM3"}, Command::Service},
        {{"remove"}, Command::Remove},
        {{"start"}, Command::Start},
        {{"stop"}, Command::Stop},
    };
    for (const auto& one : service)
        EXPECT_EQ(parseOptions(one.words).command, one.command) << one.words[0];
    EXPECT_THROW(parseOptions({"install", "--state-dir", "/s"}), UsageError);
    EXPECT_THROW(parseOptions({"service", "--state-dir", "/s"}), UsageError);
    // The command is two words, and the date is kept as the text given.
    const Options prune =
        parseOptions({"journal", "prune", "--before", "2026-01-01", "--state-dir", "/s"});
    EXPECT_EQ(prune.command, Command::JournalPrune);
    EXPECT_EQ(prune.pruneBefore, "2026-01-01");
}

} // namespace
} // namespace ruvposd
