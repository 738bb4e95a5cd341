/*
 * Plays the terminal's part of a recording on a line, in a thread of its own. It waits for the
 * bytes the library is recorded to send, compares them, and answers with the recorded bytes,
 * starting over after the last chunk. A mismatch is only reported; the replay ends when it is
 * stopped or the line fails.
 */
#include "ruvsim/replay.hpp"

#include "hex.hpp"
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace ruvsim {
namespace {

// Drops what the terminal sent before the library's first bytes, so each round begins by waiting
// for the library. The result holds at least that one chunk, which the modulo in run() needs.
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
    Impl(std::unique_ptr<LineEnd> line, std::vector<RecordedChunk> recording, ReplayOptions options)
        : line_(std::move(line)), recording_(fromTheLibrarysFirst(std::move(recording))),
          opts_(std::move(options)) {}

    ~Impl() { stop(); }

    // A stopped Replayer cannot start again, as its line is closed by then.
    void start() {
        if (thread_.joinable() || stopped_)
            throw std::logic_error("a Replayer starts once");
        alive_ = true;
        thread_ = detail::Thread([this] { run(); });
    }

    // The wake comes first, to get the thread out of a wait on the line; the line is closed only
    // after the join, when the thread no longer uses it. The destructor calls this again after an
    // explicit stop, so wake() and close() have to bear a second call.
    void stop() {
        line_->wake();
        if (thread_.joinable())
            thread_.join();
        line_->close();
        stopped_ = true;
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
                    // The recorded gap counts from the end of the previous step here, not from the
                    // start of the replay. With chunks at 1.00 s and 1.25 s the answer is due 250
                    // ms after last, and what has passed of that is taken off the pause.
                    const auto due = last + (chunk.at - recording_[next - 1].at);
                    go = line_->pause(due - Clock::now());
                }
                // A pause that was cut short leaves go false, and nothing more is sent.
                go = go && send(chunk.bytes);
            }
            last = Clock::now();
        }
        alive_ = false;
    }

    // Waits for as many bytes as the recording has there, and compares. A
    // close of the library's port drops what it did not read, as on a real
    // port; the line end sees to that.
    bool receive(const std::string& recorded) {
        // The library's writes may arrive split or joined differently from the recording. If 3
        // bytes are due and 2 then 4 arrive, the first 3 are compared and the other 3 wait in
        // pending_ for the next library chunk.
        while (pending_.size() < recorded.size()) {
            const LineEnd::Input input = line_->next();
            if (input.kind == LineEnd::Input::Kind::Stopped)
                return false;
            if (input.kind != LineEnd::Input::Kind::Bytes)
                continue;
            // The library is back after a close.
            if (line_->libraryClosed())
                line_->reopened();
            if (opts_.onLine)
                opts_.onLine(Chunk{Side::Library, input.time, input.bytes});
            pending_ += input.bytes;
        }
        const std::string got = pending_.substr(0, recorded.size());
        pending_.erase(0, recorded.size());
        if (got != recorded && opts_.onMismatch)
            opts_.onMismatch("the library sent " + detail::spacedHex(got) +
                             " where the recording has " + detail::spacedHex(recorded));
        return true;
    }

    // Reports only the part that was written. A write without a result ends the replay, while one
    // of zero bytes does not.
    bool send(const std::string& bytes) {
        const auto written = line_->write(bytes);
        if (written && *written > 0 && opts_.onLine)
            opts_.onLine(Chunk{Side::Terminal, Clock::now(), bytes.substr(0, *written)});
        return written.has_value();
    }

    std::unique_ptr<LineEnd> line_;
    std::vector<RecordedChunk> recording_;
    ReplayOptions opts_;
    std::string pending_; // the library's bytes not yet compared
    detail::Thread thread_;
    std::atomic<bool> alive_{false};
    // Not atomic, unlike alive_, since the replay's thread does not touch it.
    bool stopped_ = false;
};

Replayer::Replayer(std::unique_ptr<LineEnd> line, std::vector<RecordedChunk> recording,
                   ReplayOptions options)
    : impl_(std::make_unique<Impl>(std::move(line), std::move(recording), std::move(options))) {}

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
