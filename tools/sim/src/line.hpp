// The terminal's end of the line: blocking reads and writes that a stop
// request can interrupt, and the optional pacing of a 1200 baud line.
#ifndef RUVSIM_LINE_HPP
#define RUVSIM_LINE_HPP

#include <chrono>
#include <string_view>

namespace ruvsim::detail {

class Line {
  public:
    // Throws std::system_error when the wake-up pipe cannot be made.
    Line(int fd, bool paced);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Waits until the line has something to read (or has failed, which the
    // next read tells). False once woken.
    bool waitReadable();
    // Writes every byte. False once woken, or when the line fails.
    bool write(std::string_view bytes);
    // False once woken.
    bool pause(std::chrono::nanoseconds duration);
    // Ends every wait, now and later. Safe from any thread.
    void wake();

  private:
    bool writeNow(std::string_view bytes);

    int fd_;
    bool paced_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

} // namespace ruvsim::detail

#endif
