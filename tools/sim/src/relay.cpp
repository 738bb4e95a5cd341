#include "ruvsim/relay.hpp"

#include "port_watch.hpp"
#include "ruvsim/pty.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ruvsim {
namespace {

// How long the line must stay quiet on stop.
constexpr int lastBytesMs = 20;
// How often the register's side is looked at while the library reads what
// waits there, before a hang-up.
constexpr int drainPollMs = 5;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool hasInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

} // namespace

class Relay::Impl {
  public:
    Impl(Pty& registerSide, int deviceFd, LineObserver onLine)
        : master_(registerSide.releaseMaster()), slave_(registerSide.slaveFd()), device_(deviceFd),
          onLine_(std::move(onLine)) {
        if (master_ < 0) {
            ::close(device_);
            throw std::logic_error("the Pty's master is already taken");
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            const int error = errno;
            closeLines();
            throw std::system_error(error, std::generic_category(), "pipe2");
        }
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
        try {
            watch_ = std::make_unique<detail::PortWatch>(slave_);
        } catch (...) {
            closeLines();
            throw;
        }
    }

    ~Impl() {
        stop();
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }

    void start() {
        if (thread_.joinable() || master_ < 0)
            throw std::logic_error("a Relay starts once");
        alive_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        const char byte = 0;
        while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
        }
        if (thread_.joinable())
            thread_.join();
        closeLines();
        alive_ = false;
    }

    bool running() const { return alive_; }

  private:
    void closeLines() {
        if (master_ >= 0)
            ::close(master_);
        if (device_ >= 0)
            ::close(device_);
        master_ = device_ = -1;
    }

    void run() {
        std::array<pollfd, 4> fds{{{wakeRead_, POLLIN, 0},
                                   {watch_->fd(), POLLIN, 0},
                                   {master_, POLLIN, 0},
                                   {device_, POLLIN, 0}}};
        for (bool go = true; go;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                go = errno == EINTR;
                continue;
            }
            if (fds[0].revents != 0) {
                passLastBytes();
                break;
            }
            if (fds[1].revents != 0) {
                go = onRegisterClosed();
            } else if (fds[2].revents != 0) {
                go = pass(Side::Library);
            } else if (fds[3].revents != 0) {
                go = pass(Side::Terminal);
                // The terminal's side ended: the register's line is hung up
                // as a pulled cable would, so that a library waiting for
                // the rest of a reply is not left waiting for ever.
                if (!go)
                    hangUpRegister();
            }
        }
        alive_ = false;
    }

    // Closes the register's side, after the library has read what waits
    // there (a hang-up drops it, as a pulled cable would), or it has closed
    // its port, or the relay is stopped. Bytes still on their way through
    // the pty are lost.
    void hangUpRegister() {
        for (int unread = 1; unread > 0;) {
            if (::ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0)
                break;
            std::array<pollfd, 2> fds{{{wakeRead_, POLLIN, 0}, {watch_->fd(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), drainPollMs) > 0)
                break;
        }
        ::close(master_);
        master_ = -1;
    }

    // One read from one side, written to the other.
    bool pass(Side from) {
        const bool fromRegister = from == Side::Library;
        char buffer[256];
        const ssize_t n = ::read(fromRegister ? master_ : device_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0)
            return false;
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (onLine_)
            onLine_(Chunk{from, Clock::now(), std::string(bytes)});
        if (fromRegister)
            registerClosed_ = false;
        else if (registerClosed_)
            return true;
        return writeAll(fromRegister ? device_ : master_, bytes);
    }

    // On stop, what the library wrote last (its final ACK, often) still goes
    // on to the terminal and the observer. Its bytes can be on their way
    // through the pty for a moment after its write returned.
    void passLastBytes() {
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, lastBytesMs) > 0 && (p.revents & POLLIN) != 0)
            if (!pass(Side::Library))
                return;
    }

    // What the library wrote before it closed goes on to the terminal
    // first. The events are taken after that, so that a reopen which came
    // before any of those bytes is among them. What the library left unread
    // is then dropped: nothing the terminal said since has been passed on,
    // as the watch goes before the device in every round.
    bool onRegisterClosed() {
        while (hasInput(master_))
            if (!pass(Side::Library))
                return false;
        const auto event = watch_->take();
        if (event == detail::PortWatch::Event::None)
            return true;
        tcflush(slave_, TCIFLUSH);
        registerClosed_ = event == detail::PortWatch::Event::Closed;
        return true;
    }

    int master_;
    int slave_;
    int device_;
    LineObserver onLine_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::unique_ptr<detail::PortWatch> watch_;
    // Until the library first writes, nobody listens on its side either.
    bool registerClosed_ = true;
    std::thread thread_;
    std::atomic<bool> alive_{false};
};

Relay::Relay(Pty& registerSide, int deviceFd, LineObserver onLine)
    : impl_(std::make_unique<Impl>(registerSide, deviceFd, std::move(onLine))) {}

Relay::~Relay() = default;

void Relay::start() {
    impl_->start();
}
void Relay::stop() {
    impl_->stop();
}
bool Relay::running() const {
    return impl_->running();
}

} // namespace ruvsim
