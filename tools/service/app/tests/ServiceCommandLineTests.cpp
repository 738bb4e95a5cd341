// The command line that `ruvposd install` registers: its quoting, and the
// settings it gives back to the service form.
#include "ServiceCommandLine.h"

#include <gtest/gtest.h>

namespace ruvposd {
namespace {

using Words = std::vector<std::string>;

// The C run-time's splitting of a command line after the program's name
// (the rules CommandLineToArgvW documents): 2n backslashes before a quote
// are n and the quote toggles quoting, 2n+1 are n and a literal quote,
// other backslashes are themselves; blanks and tabs end an argument
// outside quotes.
Words splitAsWindowsDoes(const std::string& line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string word;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    word += '"';
                else
                    quoted = !quoted;
            } else {
                word.append(backslashes, '\\');
                if (i == line.size())
                    break;
                if (!quoted && (line[i] == ' ' || line[i] == '\t'))
                    break;
                word += line[i];
            }
        }
        words.push_back(word);
    }
    return words;
}

TEST(ServiceCommandLine, EachArgumentIsQuotedOnlyAsItNeeds) {
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"COM3", "COM3"},
        {"--state-dir=C:\\ProgramData\\ruvposd", "--state-dir=C:\\ProgramData\\ruvposd"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // A trailing backslash must not escape the closing quote.
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        // Backslashes before a quote are doubled and the quote escaped.
        {"a\\\"b c", "\"a\\\\\\\"b c\""},
        {"\"", "\"\\\"\""},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(quotedArgument(one.argument), one.quoted) << one.argument;
        EXPECT_EQ(splitAsWindowsDoes(quotedArgument(one.argument)), Words{one.argument})
            << one.argument;
    }
}

TEST(ServiceCommandLine, TheProgramIsQuotedAndTheArgumentsComeBackWhole) {
    const Words arguments{"service", "--port=COM3", "--state-dir=C:\\Pos Data\\ruv\"posd\\", ""};
    const std::string line =
        serviceCommandLine("C:\\Program Files\\RuvPos\\ruvposd.exe", arguments);
    const std::string program = "\"C:\\Program Files\\RuvPos\\ruvposd.exe\" ";
    ASSERT_EQ(line.substr(0, program.size()), program);
    EXPECT_EQ(splitAsWindowsDoes(line.substr(program.size())), arguments);
}

TEST(ServiceCommandLine, TheServiceFormGetsTheSameSettings) {
    const Words given[] = {
        {"install", "--port", "COM3", "--state-dir", "/srv/ruv posd"},
        {"install", "--port", "COM 4", "--ecr", "98", "--operator", "0", "--listen", "127.0.0.1:0",
         "--listen", "[::1]:9000", "--state-dir", "relative/state", "--allow-host", "pos.example",
         "--allow-origin", "https://pos.example", "--allow-origin", "--odd"},
    };
    for (const Words& words : given) {
        const Options installed = parseOptions(words);
        const Words arguments = serviceArguments(installed);
        const Options service = parseOptions(arguments);
        EXPECT_EQ(service.command, Command::Service);
        EXPECT_EQ(service.port, installed.port);
        EXPECT_EQ(service.ecrNumber, installed.ecrNumber);
        EXPECT_EQ(service.operatorNumber, installed.operatorNumber);
        ASSERT_EQ(service.listen.size(), installed.listen.size());
        for (std::size_t i = 0; i < service.listen.size(); ++i) {
            EXPECT_EQ(service.listen[i].address, installed.listen[i].address);
            EXPECT_EQ(service.listen[i].port, installed.listen[i].port);
        }
        // A service starts in the system's directory: the path is whole.
        EXPECT_TRUE(service.stateDirectory.is_absolute()) << service.stateDirectory;
        EXPECT_EQ(service.stateDirectory, std::filesystem::absolute(installed.stateDirectory));
        EXPECT_EQ(service.allowedHosts, installed.allowedHosts);
        EXPECT_EQ(service.allowedOrigins, installed.allowedOrigins);
        EXPECT_EQ(splitAsWindowsDoes(serviceCommandLine("ruvposd.exe", arguments).substr(14)),
                  arguments);
    }
}

} // namespace
} // namespace ruvposd
