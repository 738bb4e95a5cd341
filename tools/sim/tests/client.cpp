/*
 * Drives the slave end of a pseudo-terminal with plain system calls, so that tests can play the
 * library by hand. Client sends and receives, and the wait functions poll the count of unread
 * bytes without consuming them. Failures are reported with ADD_FAILURE, which lets the test run
 * on, so callers may get short data.
 */
#include "client.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ruvsim::test {
namespace {

// A guard against a hanging test, not a time the terminal must meet.
constexpr int quietLimitMs = 10000;

} // namespace

std::string bytes(std::string_view hex) {
    std::string out;
    // Takes digits in pairs and skips spaces between them: "02 31" gives two bytes. A single digit
    // left at the end is dropped, and a pair that does not start as a hex number makes std::stoi
    // throw.
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string hex(std::string_view data) {
    std::string out;
    char byte[4];
    for (char c : data) {
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        if (!out.empty())
            out += ' ';
        out += byte;
    }
    return out;
}

namespace {

int unreadOn(int slaveFd) {
    int unread = 0;
    // The -1 of a failed call satisfies neither wait below, so an error ends as a timeout with -1
    // in the message.
    return ioctl(slaveFd, FIONREAD, &unread) == 0 ? unread : -1;
}

// Whether `done` comes true within the guard, looked at every millisecond.
template <typename Done> bool waitFor(Done done) {
    for (int waited = 0; waited < quietLimitMs; ++waited) {
        if (done())
            return true;
        // poll ignores a negative descriptor, so this is just a sleep of one millisecond. The
        // limit counts rounds, and the real wait can be somewhat longer than 10 seconds.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 1);
    }
    return false;
}

} // namespace

void waitUntilDrained(int slaveFd) {
    if (!waitFor([&] { return unreadOn(slaveFd) == 0; }))
        ADD_FAILURE() << unreadOn(slaveFd) << " bytes stayed on the line";
}

void waitUntilWaiting(int slaveFd, std::size_t count) {
    if (!waitFor([&] { return unreadOn(slaveFd) >= static_cast<int>(count); }))
        ADD_FAILURE() << "only " << unreadOn(slaveFd) << " of " << count
                      << " bytes came to the line";
}

void openAndClose(const std::string& path) {
    // O_NOCTTY keeps the device from becoming the test process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        ADD_FAILURE() << "another program cannot open " << path;
    else
        ::close(fd);
}

Client::Client(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    // The object exists even so; with a negative descriptor, receive() runs into its time limit
    // and the destructor closes nothing.
    if (fd_ < 0)
        ADD_FAILURE() << "cannot open " << path;
}

Client::~Client() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Client::send(std::string_view data) {
    while (!data.empty()) {
        // write may take only part of the data, so the rest is offered again until none is left.
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n <= 0) {
            ADD_FAILURE() << "write failed";
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Client::receive(std::size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        char buffer[256];
        // The limit holds for each wait, not for all n bytes together. A hang-up also wakes poll
        // and then shows as a failed or empty read below.
        if (::poll(&p, 1, quietLimitMs) != 1) {
            ADD_FAILURE() << "the line stayed quiet after " << hex(got);
            break;
        }
        // Never asks for more than is missing: with 10 bytes waiting, receive(4) leaves 6 for the
        // next call.
        const ssize_t r = ::read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
        if (r <= 0) {
            ADD_FAILURE() << "the line ended after " << hex(got);
            break;
        }
        got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
}

bool Client::hungUp() {
    pollfd p{fd_, POLLIN, 0};
    // A line that stays quiet for the whole limit counts as not hung up.
    if (::poll(&p, 1, quietLimitMs) != 1)
        return false;
    char byte;
    // If the line is still alive, this takes one byte from it, which a later receive() will not
    // see.
    return ::read(fd_, &byte, 1) <= 0;
}

} // namespace ruvsim::test
