#include "LineRelay.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace bench {
namespace {

constexpr char stx = '\x02';

// One character of a 1200 baud 7E2 line: start bit, 7 data bits, parity and
// 2 stop bits.
constexpr std::chrono::nanoseconds characterTime{11'000'000'000 / 1200};

// The authorisation replies and the closing reply; the terminal's other
// frames are its amount request and aborts.
bool isReplyType(char type) {
    return type != '\0' && std::strchr("579BDFHJ", type) != nullptr;
}

// The silence starts as the library reads the ACK before it: it is still on
// its way into the wait for the reply then. Past this it has settled there.
constexpr std::chrono::milliseconds settleTime{10};

// Time the process has run on a processor, in nanoseconds, from the
// scheduler's own account (/proc/PID/stat counts clock ticks only).
std::uint64_t processorTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds;
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

LineRelay::LineRelay(int libraryFd, int terminalFd, Settings settings)
    : library_(libraryFd), terminal_(terminalFd), settings_(settings) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(library_);
        ::close(terminal_);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    toTerminal_ = std::thread([this] { carry(library_, terminal_, false); });
    toLibrary_ = std::thread([this] { carry(terminal_, library_, true); });
}

LineRelay::~LineRelay() {
    const char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    toTerminal_.join();
    toLibrary_.join();
    for (const int fd : {library_, terminal_, wakeRead_, wakeWrite_}) {
        ::close(fd);
    }
}

void LineRelay::carry(int from, int to, bool towardLibrary) {
    const bool silences = towardLibrary && settings_.replySilence.count() > 0;
    Clock::time_point lineFree{};
    bool heldStx = false;
    std::array<char, 256> buffer{};
    std::string bytes;
    bool waited = false;
    while (waitReadable(from, waited)) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // Bytes that were there before the relay looked came while it was
        // still sending the last character: they follow it back to back,
        // however late the relay woke up. Timing them from now would
        // stretch every character by that delay.
        const auto arrived = waited ? Clock::now() : Clock::time_point{};
        bytes.clear();
        for (ssize_t i = 0; i < n; ++i) {
            const char byte = buffer[static_cast<std::size_t>(i)];
            // A frame's type follows its STX: the STX waits until the type
            // tells whether a silence goes before it.
            if (heldStx) {
                heldStx = false;
                if (isReplyType(byte)) {
                    if (!send(to, bytes, arrived, lineFree) || !keepSilent()) {
                        return;
                    }
                    bytes.clear();
                }
                bytes += stx;
            }
            if (silences && byte == stx) {
                heldStx = true;
                continue;
            }
            bytes += byte;
        }
        if (!send(to, bytes, arrived, lineFree)) {
            return;
        }
    }
}

bool LineRelay::waitReadable(int fd, bool& waited) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
    waited = false;
    for (int timeout = 0;; timeout = -1) {
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready == 0) {
            waited = true;
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

bool LineRelay::rest(Clock::time_point until) {
    pollfd wake{wakeRead_, POLLIN, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        const int ready = ::ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
}

bool LineRelay::send(int to, const std::string& bytes, Clock::time_point arrived,
                     Clock::time_point& lineFree) {
    if (!settings_.paced) {
        return writeAll(to, bytes.data(), bytes.size());
    }
    for (const char byte : bytes) {
        // A character starts once it is there and the one before it is
        // through, and is received when its own time is over.
        lineFree = std::max(arrived, lineFree) + characterTime;
        if (!rest(lineFree) || !writeAll(to, &byte, 1)) {
            return false;
        }
    }
    return true;
}

bool LineRelay::keepSilent() {
    const auto start = Clock::now();
    const auto atStart = processorTime(settings_.watched);
    if (!rest(start + settleTime)) {
        return false;
    }
    const auto settled = processorTime(settings_.watched);
    if (!rest(start + settings_.replySilence)) {
        return false;
    }
    const auto atEnd = processorTime(settings_.watched);
    const auto silence = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    if (settings_.report != nullptr) {
        std::fprintf(settings_.report, "idle %lld %" PRIu64 " %" PRIu64 "\n",
                     static_cast<long long>(silence.count()), atEnd - atStart, atEnd - settled);
        std::fflush(settings_.report);
    }
    return true;
}

} // namespace bench
