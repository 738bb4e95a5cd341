// The line end on a POSIX descriptor: a pty's master, a serial device, or
// a socket that a tap passes on to a pty's master.
//
// With the library's end of the line (the pty's slave) it can see more
// than the bytes. A mark is a byte written from the library's end: the
// library sends only text, STX, ETX and ACK, so 0xFF never belongs to a
// dialogue, and it arrives behind everything the library wrote before it.
// With `watchCloses` the library's closes of its port are seen through an
// inotify watch on the slave device; a close is reported once a mark
// written after it has come through, so that the library's last bytes,
// which can still be on their way through the pty, are read first.
#ifndef RUVSIM_POSIX_LINE_END_HPP
#define RUVSIM_POSIX_LINE_END_HPP

#include "line.hpp"
#include "port_watch.hpp"
#include "ruvsim/line_end.hpp"
#include "ruvsim/pty.hpp"

#include <deque>
#include <memory>
#include <optional>

namespace ruvsim::detail {

class PosixLineEnd : public LineEnd {
  public:
    // Takes ownership of `fd`, and of `pty` when given (which holds
    // `slaveFd`). `slaveFd` is the library's end, -1 for none; it is
    // needed for `watchCloses`. Throws std::invalid_argument or
    // std::system_error, leaving `fd` to the caller.
    PosixLineEnd(int fd, int slaveFd, bool paced, bool watchCloses,
                 std::unique_ptr<Pty> pty = nullptr);
    ~PosixLineEnd() override;

    Input next() override;
    std::optional<std::size_t> write(std::string_view bytes) override;
    bool pause(std::chrono::nanoseconds duration) override;
    bool libraryClosed() override;
    void reopened() override;
    void hangUp() override;
    void close() override;
    void wake() override { line_.wake(); }
    bool marks() const override { return slave_ >= 0; }
    bool mark() override;

  private:
    struct Pending {
        Input input;
        // A close mark and the number of reopenings when it was written.
        std::optional<unsigned> closeMark;
    };

    bool readChunk();
    void noteClose();
    void dropUnread();

    int fd_;
    int slave_;
    std::unique_ptr<Pty> pty_;
    Line line_;
    std::optional<PortWatch> watch_;
    std::deque<Pending> pending_;
    bool closed_ = false;   // the library closed its port, and is not back
    bool closeDue_ = false; // a close mark is still to be written
    std::deque<unsigned> closeMarks_;
    unsigned reopenings_ = 0;
};

} // namespace ruvsim::detail

#endif
