#include "ruvsim/replay.hpp"

#include "hex.hpp"
#include "line.hpp"
#include "port_watch.hpp"
#include "ruvsim/pty.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ruvsim {
namespace {

std::vector<RecordedChunk> fromTheLibrarysFirst(std::vector<RecordedChunk> recording) {
    const auto first = std::find_if(recording.begin(), recording.end(),
                                    [](const RecordedChunk& c) { return c.from == Side::Library; });
    if (first == recording.end())
        throw std::invalid_argument("the recording has no bytes from the library");
    recording.erase(recording.begin(), first);
    return recording;
}

} // namespace

class Replayer::Impl {
  public:
    Impl(int fd, int slaveFd, std::vector<RecordedChunk> recording, ReplayOptions options)
        : fd_(fd), slaveFd_(slaveFd), recording_(fromTheLibrarysFirst(std::move(recording))),
          opts_(std::move(options)), line_(fd, opts_.lineRate) {
        if (slaveFd_ >= 0) {
            watch_.emplace(slaveFd_);
            line_.watch(watch_->fd());
        }
    }

    ~Impl() { stop(); }

    void start() {
        if (thread_.joinable() || fd_ < 0)
            throw std::logic_error("a Replayer starts once");
        alive_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        line_.wake();
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        alive_ = false;
    }

    bool running() const { return alive_; }

  private:
    void run() {
        std::size_t next = 0;
        auto last = Clock::now();
        for (bool go = true; go; next = (next + 1) % recording_.size()) {
            const RecordedChunk& chunk = recording_[next];
            if (chunk.from == Side::Library) {
                go = receive(chunk.bytes);
            } else {
                if (opts_.keepTiming && next > 0) {
                    const auto due = last + (chunk.at - recording_[next - 1].at);
                    go = line_.pause(due - Clock::now());
                }
                go = go && send(chunk.bytes);
            }
            last = Clock::now();
        }
        alive_ = false;
    }

    // Waits for as many bytes as the recording has there, and compares.
    bool receive(const std::string& recorded) {
        while (pending_.size() < recorded.size()) {
            const auto wait = line_.waitReadable();
            if (wait == detail::Line::Wait::Woken)
                return false;
            if (wait == detail::Line::Wait::Watched) {
                // The library closed its port: what it did not read is lost.
                if (watch_->closed())
                    tcflush(slaveFd_, TCIFLUSH);
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            const std::string bytes(buffer, static_cast<std::size_t>(n));
            if (opts_.onLine)
                opts_.onLine(Chunk{Side::Library, Clock::now(), bytes});
            pending_ += bytes;
        }
        const std::string got = pending_.substr(0, recorded.size());
        pending_.erase(0, recorded.size());
        if (got != recorded && opts_.onMismatch)
            opts_.onMismatch("the library sent " + detail::spacedHex(got) +
                             " where the recording has " + detail::spacedHex(recorded));
        return true;
    }

    bool send(const std::string& bytes) {
        const auto written = line_.write(bytes);
        if (written && *written > 0 && opts_.onLine)
            opts_.onLine(Chunk{Side::Terminal, Clock::now(), bytes.substr(0, *written)});
        return written.has_value();
    }

    int fd_;
    int slaveFd_;
    std::vector<RecordedChunk> recording_;
    ReplayOptions opts_;
    detail::Line line_;
    std::optional<detail::PortWatch> watch_;
    std::string pending_; // the library's bytes not yet compared
    std::thread thread_;
    std::atomic<bool> alive_{false};
};

Replayer::Replayer(int fd, std::vector<RecordedChunk> recording, ReplayOptions options) {
    try {
        impl_ = std::make_unique<Impl>(fd, -1, std::move(recording), std::move(options));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

Replayer::Replayer(Pty& pty, std::vector<RecordedChunk> recording, ReplayOptions options) {
    const int fd = pty.releaseMaster();
    try {
        impl_ = std::make_unique<Impl>(fd, pty.slaveFd(), std::move(recording), std::move(options));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

Replayer::~Replayer() = default;

void Replayer::start() {
    impl_->start();
}
void Replayer::stop() {
    impl_->stop();
}
bool Replayer::running() const {
    return impl_->running();
}

} // namespace ruvsim
