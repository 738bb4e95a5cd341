#include "Functions.h"

#include "LibraryError.h"
#include "PortTexts.h"

#if !defined(_WIN32)
#include <sys/file.h>
#include <sys/ioctl.h>
#endif

namespace ruvpos {
namespace {

// Windows opens a COM port exclusively by itself. POSIX does not, so the
// library takes an advisory lock on the open description and marks the tty
// exclusive; a device held by another program then refuses the open.
void holdExclusively(asio::serial_port& device) {
#if !defined(_WIN32)
    const int fd = device.native_handle();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw LibraryError("device is held by another program");
    }
    ::ioctl(fd, TIOCEXCL);
#else
    (void)device;
#endif
}

// The exclusive flag belongs to the tty, not to the descriptor: it would
// outlive the close while another descriptor of the tty stays open.
void releaseExclusively(asio::serial_port& device) {
#if !defined(_WIN32)
    if (device.is_open()) {
        ::ioctl(device.native_handle(), TIOCNXCL);
    }
#else
    (void)device;
#endif
}

void discard(std::unique_ptr<asio::serial_port>& device) {
    if (device) {
        asio::error_code ignored;
        releaseExclusively(*device);
        device->close(ignored);
        device.reset();
    }
}

} // namespace

Functions::Functions(std::string portName, std::string ecrText, std::string operatorText)
    : portName(std::move(portName)), ecrText(std::move(ecrText)),
      operatorText(std::move(operatorText)) {}

Functions::~Functions() = default;

void Functions::openPort() {
    // A port object that a failed close left behind holds no device any more.
    port.reset();
    std::unique_ptr<asio::serial_port> device;
    try {
        device = std::make_unique<asio::serial_port>(ioContext);
        device->open(portName);
        holdExclusively(*device);
        device->set_option(asio::serial_port::baud_rate(1200));
        device->set_option(asio::serial_port::character_size(7));
        device->set_option(asio::serial_port::parity(asio::serial_port::parity::even));
        device->set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::two));
        // A serial driver keeps the flow control that the device's previous
        // user left, and opening it does not reset it: with RTS/CTS or
        // XON/XOFF still on, a terminal that drives neither would stall the
        // line.
        device->set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none));
    } catch (const std::exception&) {
        // Leaving a half-configured device open would make every later open
        // of it fail.
        discard(device);
        throw LibraryError(portOpenFailedText);
    }
    port = std::move(device);
}

void Functions::closePort() {
    if (!port) {
        return;
    }
    asio::error_code failure;
    if (port->is_open()) {
        releaseExclusively(*port);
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
