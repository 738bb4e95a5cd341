#include "posix_line_end.hpp"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace ruvsim::detail {
namespace {

constexpr char markByte = '\xFF';

bool hasInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

} // namespace

PosixLineEnd::PosixLineEnd(int fd, int slaveFd, bool paced, bool watchCloses,
                           std::unique_ptr<Pty> pty)
    : fd_(fd), slave_(slaveFd), pty_(std::move(pty)), line_(fd, paced) {
    if (watchCloses) {
        if (slave_ < 0)
            throw std::invalid_argument("dropping input on close needs the line's slave end");
        watch_.emplace(slave_);
        line_.watch(watch_->fd());
    }
}

PosixLineEnd::~PosixLineEnd() {
    close();
}

void PosixLineEnd::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

LineEnd::Input PosixLineEnd::next() {
    for (;;) {
        if (!pending_.empty()) {
            Pending pending = std::move(pending_.front());
            pending_.pop_front();
            // A close counts unless the library has been back since.
            if (pending.closeMark && !(closed_ && *pending.closeMark == reopenings_))
                continue;
            // Dropped only now: the terminal has answered what came before.
            if (pending.input.kind != Input::Kind::Bytes)
                dropUnread();
            return std::move(pending.input);
        }
        if (fd_ < 0)
            return {};
        if (closeDue_) {
            // What the library wrote before it closed its port is read first.
            if (hasInput(fd_)) {
                if (!readChunk())
                    return {};
                continue;
            }
            closeDue_ = false;
            if (!mark())
                return {};
            closeMarks_.push_back(reopenings_);
            continue;
        }
        const auto wait = line_.waitReadable();
        if (wait == Line::Wait::Woken)
            return {};
        if (wait == Line::Wait::Watched)
            noteClose();
        else if (!readChunk())
            return {};
    }
}

// One read, cut into its bytes and the marks among them.
bool PosixLineEnd::readChunk() {
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    const auto time = Clock::now();
    std::string bytes;
    for (const char byte : std::string_view(buffer, static_cast<std::size_t>(n))) {
        if (byte != markByte || slave_ < 0) {
            bytes += byte;
            continue;
        }
        if (!bytes.empty())
            pending_.push_back({{Input::Kind::Bytes, std::move(bytes), time}, {}});
        bytes.clear();
        if (closeMarks_.empty()) {
            pending_.push_back({{Input::Kind::Marked, {}, time}, {}});
        } else {
            pending_.push_back({{Input::Kind::Closed, {}, time}, closeMarks_.front()});
            closeMarks_.pop_front();
        }
    }
    if (!bytes.empty())
        pending_.push_back({{Input::Kind::Bytes, std::move(bytes), time}, {}});
    return true;
}

void PosixLineEnd::noteClose() {
    if (watch_ && watch_->closed()) {
        closed_ = true;
        closeDue_ = true;
    }
}

bool PosixLineEnd::libraryClosed() {
    noteClose();
    return closed_;
}

void PosixLineEnd::reopened() {
    if (closed_)
        dropUnread();
    closed_ = false;
    closeDue_ = false;
    ++reopenings_;
}

// What the terminal sent that the library left unread would reach its next
// operation; a real port drops its input when it is closed.
void PosixLineEnd::dropUnread() {
    if (slave_ >= 0)
        tcflush(slave_, TCIFLUSH);
}

std::optional<std::size_t> PosixLineEnd::write(std::string_view bytes) {
    // A paced write stops early when the watch has news; it goes on unless
    // the news is a close.
    std::size_t written = 0;
    while (written < bytes.size() && !libraryClosed()) {
        const auto part = line_.write(bytes.substr(written));
        if (!part)
            return std::nullopt;
        written += *part;
    }
    return written;
}

bool PosixLineEnd::pause(std::chrono::nanoseconds duration) {
    return line_.pause(duration);
}

// A pty drops the slave's unread input when its master closes, so the
// line stays up until the library has read what was sent; a library that
// closed its port reads no more.
void PosixLineEnd::hangUp() {
    if (slave_ >= 0) {
        while (hasInput(slave_) && !libraryClosed())
            if (!line_.pause(std::chrono::milliseconds(1)))
                break;
    } else {
        tcdrain(fd_);
    }
    close();
}

bool PosixLineEnd::mark() {
    ssize_t n;
    while ((n = ::write(slave_, &markByte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

} // namespace ruvsim::detail
