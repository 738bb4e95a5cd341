// Notices when the library closes its port on a pseudo-terminal.
//
// A real serial port drops what it received and nobody read when its last
// user closes it, so the next operation starts on a quiet line. A pty does
// not: the simulator holds its own slave descriptor to keep the line up,
// and what the terminal sent that the library left unread would wait for
// the library's next operation. The terminal's side cannot see the
// library's close on the master, but the kernel reports every open and
// close of the slave device to an inotify watch on its path.
//
// The library is not the only program that opens the device: a probe, a
// second register program that is then refused, or a modem manager opens
// and closes it too, even mid-dialogue. Only the close that leaves nobody
// on the line is the library's, as a real port's last close is the one
// that drops its input; a program that holds the device across the
// library's close postpones that close until it lets go itself.
//
// The watch counts the opens and closes. inotify folds an event into the
// one before it when that is alike and still unread, and two opens that
// came close together would count as one; so the watch also watches the
// device's directory, whose copy of each event stands between any two of
// the device's own. Should the queue overflow, the count is taken again
// from who holds the device (the descriptors in /proc, as far as this user
// may look into them).
#ifndef RUVSIM_PORT_WATCH_HPP
#define RUVSIM_PORT_WATCH_HPP

#include <string>

namespace ruvsim::detail {

class PortWatch {
  public:
    // Watches the device that `slaveFd` is open on for opens and closes.
    // Only opens made after the watch count: the simulator's own descriptor
    // is open before it and never closed while it watches. Throws
    // std::system_error.
    explicit PortWatch(int slaveFd);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    enum class Event {
        None,     // nobody left the line
        Closed,   // the last opener closed it, and nobody opened it again
        Reopened, // the last opener closed it, and it was opened again
    };

    // Readable when an event is waiting to be taken.
    int fd() const { return fd_; }
    // Takes the waiting events without blocking.
    Event take();
    // Whether take() saw the last opener close the line.
    bool closed() { return take() != Event::None; }

  private:
    int own_;
    std::string path_;
    int fd_ = -1;
    int device_ = -1; // the device's watch, beside its directory's
    // The opens of the device not yet closed, other than the simulator's own.
    unsigned openers_ = 0;
};

} // namespace ruvsim::detail

#endif
