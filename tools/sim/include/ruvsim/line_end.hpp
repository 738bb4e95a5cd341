// The simulator's end of the line, as the terminal's dialogue logic sees
// it: bytes in, bytes out, the library's close of its port, a hang-up. The
// pseudo-terminal and serial devices of Linux and the COM ports of Windows
// stand behind it, so the logic holds no platform code.
//
// next(), write(), pause(), libraryClosed(), reopened() and hangUp() belong
// to the one thread that plays the line; wake() and mark() may be called
// from any thread.
#ifndef RUVSIM_LINE_END_HPP
#define RUVSIM_LINE_END_HPP

#include "ruvsim/frame.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ruvsim {

// One character of a 1200 baud 7E2 line, as a paced line end sends it:
// start bit, 7 data bits, parity and 2 stop bits.
inline constexpr std::chrono::nanoseconds characterTime{11'000'000'000 / 1200};

class LineEnd {
  public:
    struct Input {
        enum class Kind {
            Bytes,   // `bytes` came from the library, the last of them at `time`
            Closed,  // the library closed its port, and every byte it wrote before
                     // has come as Bytes; what it left unread has been dropped
            Marked,  // a mark() has come through, behind everything written before it;
                     // what the library left unread has been dropped
            Stopped, // woken, hung up, or the line failed
        };
        Kind kind = Kind::Stopped;
        std::string bytes;
        Clock::time_point time;
    };

    virtual ~LineEnd() = default;

    // Blocks until the library's side has something.
    virtual Input next() = 0;
    // Writes the bytes, paced as a 1200 baud line when the line was made so,
    // and returns how many went out: fewer when the library closed its port
    // meanwhile. Nothing once woken or when the line failed.
    virtual std::optional<std::size_t> write(std::string_view bytes) = 0;
    // False once woken.
    virtual bool pause(std::chrono::nanoseconds duration) = 0;

    // Whether the library has closed its port since it was last opened
    // again (reopened()). Lines that cannot see the library's close, such as
    // a serial port, never report one.
    virtual bool libraryClosed() = 0;
    // The library is back after a close: what the terminal sent while it was
    // away is dropped, and the close is forgotten, also the Closed that
    // would still come for it.
    virtual void reopened() = 0;

    // Hangs the line up once the library has read what was sent; next()
    // then returns Stopped.
    virtual void hangUp() = 0;
    // Hangs the line up at once. Idempotent; call it once the thread that
    // plays the line has stopped.
    virtual void close() = 0;

    // Ends every wait, now and later.
    virtual void wake() = 0;
    // Whether mark() works: it needs the library's end of the line.
    virtual bool marks() const = 0;
    // Writes a mark into the line from the library's end; next() returns
    // Marked when it has come through. False when the line refuses it.
    virtual bool mark() = 0;
};

} // namespace ruvsim

#endif
