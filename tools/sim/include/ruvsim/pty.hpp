// A pseudo-terminal that stands in for the serial line.
//
// The library opens and closes its port for every operation. A pty whose
// slave end nobody holds open loses its state on the last close, and its
// master then reads EIO; so the Pty keeps its own slave descriptor open for
// its whole life, which keeps the line up between operations. The same
// descriptor lets the simulator write into the line from the library's side
// (see Terminal::sync).
#ifndef RUVSIM_PTY_HPP
#define RUVSIM_PTY_HPP

#include "ruvsim/line_end.hpp"

#include <memory>
#include <string>

namespace ruvsim {

class Pty {
  public:
    // Opens the master, unlocks the slave, opens it and sets it raw.
    // Throws std::system_error.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device the library opens, for example /dev/pts/3.
    const std::string& slavePath() const { return path_; }
    // -1 once released.
    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    // Hands the master descriptor over; the caller closes it. Closing it
    // hangs the line up. Throws std::logic_error when it was handed over
    // already.
    int releaseMaster();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The simulator's end of a new Pty, which the line end owns and closes;
// `path` is set to its slave's device. Throws std::system_error.
std::unique_ptr<LineEnd> openPtyLine(std::string& path, bool paced, bool watchCloses);

} // namespace ruvsim

#endif
