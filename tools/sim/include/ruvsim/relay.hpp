// A relay between a cash register and a real terminal: the register's
// library opens a pseudo-terminal, the relay passes every byte to the
// terminal's serial device and every byte back, unchanged, and tells an
// observer of each, so that a technician sees both sides of the line
// without changing either.
//
// When the terminal's side ends (its device hangs up or fails), the relay
// ends and hangs the register's line up, as a pulled cable would: a library
// waiting in a read gets end of file. What waits unread on the register's
// side is read first where the library reads it; the rest is lost.
//
// What the terminal sends while the library's port is closed (after the
// library closed it, until it writes again) is lost, as it is on a real
// port; the observer is told of it all the same. Only the close that
// leaves nobody on the register's line is the library's: another program
// that opens and closes it meanwhile loses no byte in either direction.
#ifndef RUVSIM_RELAY_HPP
#define RUVSIM_RELAY_HPP

#include "ruvsim/traffic.hpp"

#include <memory>

namespace ruvsim {

class Pty;

class Relay {
  public:
    // Takes the Pty's master and `deviceFd`, which stop() closes. The Pty
    // must outlive the Relay. Throws std::system_error.
    Relay(Pty& registerSide, int deviceFd, LineObserver onLine);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void start();
    // Idempotent.
    void stop();
    // False once stopped, or when either side failed or ended.
    bool running() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ruvsim

#endif
