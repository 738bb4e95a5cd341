// Notices when the library closes its port on a pseudo-terminal.
//
// A real serial port drops what it received and nobody read when its last
// user closes it, so the next operation starts on a quiet line. A pty does
// not: the simulator holds its own slave descriptor to keep the line up,
// and what the terminal sent that the library left unread would wait for
// the library's next operation. The terminal's side cannot see the
// library's close on the master, but the kernel reports every close of the
// slave device to an inotify watch on its path.
#ifndef RUVSIM_PORT_WATCH_HPP
#define RUVSIM_PORT_WATCH_HPP

namespace ruvsim::detail {

class PortWatch {
  public:
    // Watches the device that `slaveFd` is open on for opens and closes.
    // Every close of that device counts: the simulator's own descriptor is
    // never closed while it watches. Throws std::system_error.
    explicit PortWatch(int slaveFd);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    enum class Event {
        None,     // no close
        Closed,   // closed, and not opened again
        Reopened, // closed and opened again
    };

    // Readable when an event is waiting to be taken.
    int fd() const { return fd_; }
    // Takes the waiting events without blocking.
    Event take();
    // Whether take() saw a close.
    bool closed() { return take() != Event::None; }

  private:
    int fd_ = -1;
};

} // namespace ruvsim::detail

#endif
