#include "Functions.h"

#include "ExitMark.h"
#include "LibraryError.h"
#include "PortTexts.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#else
#include <windows.h>
#endif

namespace ruvpos {
namespace {

#if !defined(_WIN32)

// Windows opens a COM port exclusively by itself. POSIX does not, so the
// library opens the descriptor itself and looks before it touches anything:
// a tty that another program holds (an advisory lock on it, or its exclusive
// mark) is refused with its flags and settings as they were. Only then does
// the library mark the tty exclusive and put the line in raw mode, as
// Asio's own open does.
class Descriptor {
  public:
    explicit Descriptor(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd < 0) {
            throw LibraryError("device cannot be opened");
        }
    }
    ~Descriptor() {
        if (fd >= 0) {
            unmark();
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The lock goes with the open description, so the close releases it.
    void lock() const {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            throw LibraryError("device is locked by another program");
        }
    }

    void refuseMarked() const {
        int marked = 0;
        if (::ioctl(fd, TIOCGEXCL, &marked) != 0 || marked != 0) {
            throw LibraryError("device is marked exclusive by another program");
        }
    }

    void mark() {
        if (!markExclusive(fd)) {
            throw LibraryError("device refuses to be marked exclusive");
        }
        marked = true;
    }

    // What asio::serial_port::open does before it takes the descriptor: no
    // canonical input, echo, signals, CR/NL translation, output processing
    // or software flow control; the receiver on, modem lines ignored.
    void makeRaw() const {
        termios settings{};
        if (::tcgetattr(fd, &settings) != 0) {
            throw LibraryError("device settings cannot be read");
        }
        ::cfmakeraw(&settings);
        settings.c_iflag |= IGNPAR;
        settings.c_cflag |= CREAD | CLOCAL;
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
            throw LibraryError("device refuses raw mode");
        }
    }

    // Hands the marked descriptor over to the caller, who clears the mark
    // and closes it.
    int release() {
        const int handed = fd;
        fd = -1;
        return handed;
    }

  private:
    void unmark() {
        if (marked) {
            clearMark(fd);
            marked = false;
        }
    }

    int fd;
    bool marked = false;
};

#endif

} // namespace

Functions::Functions(std::string portName, std::string ecrText, std::string operatorText)
    : portName(std::move(portName)), ecrText(std::move(ecrText)),
      operatorText(std::move(operatorText)) {}

// A port still open here (a dialogue cut short by a path that never reached
// closePort) must not outlive the object with the device marked exclusive.
Functions::~Functions() {
    discardPort();
}

// The exclusive mark belongs to the tty, not to the descriptor: it would
// outlive the close while another descriptor of the tty stays open. Only the
// open that set it clears it.
void Functions::releasePort() noexcept {
#if !defined(_WIN32)
    if (markedExclusive && port && port->is_open()) {
        clearMark(port->native_handle());
    }
#endif
    markedExclusive = false;
}

void Functions::discardPort() noexcept {
    if (!port) {
        return;
    }
    if (port->is_open()) {
        releasePort();
        asio::error_code ignored;
        port->close(ignored);
    }
    port.reset();
    markedExclusive = false;
}

// Input that waits when the port opens belongs to no dialogue of this open:
// a late ACK or frame of a dialogue that ended at the first answer's bound
// must not be read as the next dialogue's answer.
void Functions::discardWaitingInput() {
#if !defined(_WIN32)
    if (::tcflush(port->native_handle(), TCIFLUSH) != 0) {
        throw LibraryError("device input cannot be discarded");
    }
#else
    if (!::PurgeComm(port->native_handle(), PURGE_RXCLEAR)) {
        throw LibraryError("device input cannot be discarded");
    }
#endif
}

// The last byte of a dialogue is often the ACK of an approved reply; a
// driver that discards its output at close would lose it, and the terminal
// would not know its reply arrived. A line that cannot drain (its cable
// pulled) is closed all the same.
void Functions::drainOutput() noexcept {
#if !defined(_WIN32)
    while (::tcdrain(port->native_handle()) != 0 && errno == EINTR) {
    }
#else
    ::FlushFileBuffers(port->native_handle());
#endif
}

void Functions::openPort() {
    // A port object that a failed close left behind holds no device any
    // more; one still open is closed, its mark cleared, before the new open.
    discardPort();
    try {
        auto device = std::make_unique<asio::serial_port>(ioContext);
#if !defined(_WIN32)
        Descriptor descriptor(portName);
        descriptor.lock();
        descriptor.refuseMarked();
        descriptor.mark();
        descriptor.makeRaw();
        // From here the port object owns the descriptor and closes it.
        const int fd = descriptor.release();
        try {
            device->assign(fd);
        } catch (...) {
            clearMark(fd);
            ::close(fd);
            throw;
        }
        port = std::move(device);
        markedExclusive = true;
#else
        device->open(portName);
        port = std::move(device);
#endif
        port->set_option(asio::serial_port::baud_rate(1200));
        port->set_option(asio::serial_port::character_size(7));
        port->set_option(asio::serial_port::parity(asio::serial_port::parity::even));
        port->set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::two));
        // A serial driver keeps the flow control that the device's previous
        // user left, and opening it does not reset it: with RTS/CTS or
        // XON/XOFF still on, a terminal that drives neither would stall the
        // line.
        port->set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none));
        discardWaitingInput();
    } catch (const std::exception&) {
        // Leaving a half-configured device open would make every later open
        // of it fail.
        discardPort();
        throw LibraryError(portOpenFailedText);
    }
}

void Functions::closePort() {
    if (!port) {
        return;
    }
    asio::error_code failure;
    if (port->is_open()) {
        drainOutput();
        releasePort();
        port->close(failure);
    }
    if (failure) {
        // The device is closed even so; the object stays until the next
        // closePort or openPort releases it.
        throw LibraryError(portCloseFailedText);
    }
    port.reset();
}

} // namespace ruvpos
