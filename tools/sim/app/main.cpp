// ruvpos-sim: the simulated card-payment terminal as a program.
#include "arguments.hpp"
#include "ruvsim/pty.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

void report(const ruvsim::Dialogue& dialogue) {
    std::string types;
    for (const auto& frame : dialogue.frames) {
        if (!types.empty())
            types += ' ';
        types += frame.type != 0 ? frame.type : '?';
    }
    std::fprintf(stderr, "dialogue: %s%s\n", types.empty() ? "(no frame)" : types.c_str(),
                 dialogue.complete ? ", complete" : "");
    for (const auto& fault : dialogue.faults)
        std::fprintf(stderr, "  fault: %s\n", fault.describe().c_str());
    for (const auto& problem : dialogue.problems)
        std::fprintf(stderr, "  problem: %s\n", problem.c_str());
}

// A real terminal's line: 1200 baud, 7 data bits, even parity, 2 stop bits,
// no flow control. A device that refuses is served as it is.
int openDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    termios settings{};
    bool set = tcgetattr(fd, &settings) == 0;
    if (set) {
        cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CRTSCTS);
        settings.c_cflag |= CS7 | PARENB | CSTOPB | CLOCAL | CREAD;
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        set = cfsetispeed(&settings, B1200) == 0 && cfsetospeed(&settings, B1200) == 0 &&
              tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    if (!set)
        std::fprintf(stderr, "ruvpos-sim: %s keeps its line settings: %s\n", path.c_str(),
                     std::strerror(errno));
    return fd;
}

// Serves until a stop signal, the end of standard input, or the terminal
// stopping by itself (a fault hung the line up, or the line failed).
void serve(const ruvsim::Terminal& terminal, int signals, bool watchInput) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (terminal.running()) {
        const int ready = ::poll(fds, watchInput ? 2 : 1, 200);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = parseArguments(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n\n%s", e.what(), usage());
        return 2;
    }
    if (arguments.help) {
        std::fputs(usage(), stdout);
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals arrive only through the descriptor. A shell starts
    // background jobs with SIGINT ignored, and an ignored signal never
    // reaches the descriptor: take the default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("ruvpos-sim: signalfd");
        return 1;
    }

    arguments.options.keepDialogues = 1;
    arguments.options.onDialogue = report;
    try {
        std::optional<ruvsim::Pty> pty;
        std::unique_ptr<ruvsim::Terminal> terminal;
        if (arguments.line == Arguments::Line::Pty) {
            pty.emplace();
            terminal = std::make_unique<ruvsim::Terminal>(*pty, arguments.options);
            std::printf("%s\n", pty->slavePath().c_str());
            std::fflush(stdout);
        } else {
            terminal =
                std::make_unique<ruvsim::Terminal>(openDevice(arguments.device), arguments.options);
        }
        terminal->start();
        serve(*terminal, signals, !arguments.untilSignal);
        terminal->stop();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos-sim: %s\n", e.what());
        return 1;
    }
    ::close(signals);
    return 0;
}
