// The terminal's end of the line: blocking reads and writes that a stop
// request can interrupt, and the optional pacing of a 1200 baud line.
#ifndef RUVSIM_LINE_HPP
#define RUVSIM_LINE_HPP

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ruvsim::detail {

class Line {
  public:
    enum class Wait {
        Readable, // the line has something to read, or has failed
        Watched,  // the watched descriptor has something to read
        Woken,
    };

    // Throws std::system_error when the wake-up pipe cannot be made.
    Line(int fd, bool paced);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // A descriptor whose readiness ends waits and paced writes early (see
    // PortWatch); -1 for none. Not owned.
    void watch(int fd) { watched_ = fd; }

    Wait waitReadable();
    // Writes every byte and returns how many it wrote: fewer when a paced
    // write found the watched descriptor ready, none when that came before
    // the last character's time had run. Nothing once woken, or when the
    // line fails.
    std::optional<std::size_t> write(std::string_view bytes);
    // False once woken.
    bool pause(std::chrono::nanoseconds duration);
    // Ends every wait, now and later. Safe from any thread.
    void wake();

  private:
    bool writeNow(std::string_view bytes);
    Wait pauseWatching(std::chrono::nanoseconds duration);

    int fd_;
    bool paced_;
    int watched_ = -1;
    // When the last paced character has had its time on the line.
    std::chrono::steady_clock::time_point busyUntil_{};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

} // namespace ruvsim::detail

#endif
