/*
 * Serves a named serial device only; a request for any other line, or for the relay, throws
 * std::invalid_argument, which main() turns into exit status 2.
 */
#include "served_line.hpp"

#include "ruvsim/device.hpp"

#include <stdexcept>

// The last flag is ignored: a serial port never reports the library's close.
ServedLine openServedLine(const Arguments& arguments, bool paced, bool) {
    if (arguments.line != Arguments::Line::Device)
        throw std::invalid_argument("--pty needs Linux; on Windows serve a COM port with "
                                    "--device COMn, one end of a null-modem pair");
    return {ruvsim::openDeviceLine(arguments.device, paced), {}};
}

void relay(const Arguments&, LineLog&, const std::function<void(const std::string&)>&,
           const std::function<void(const std::function<bool()>&)>&) {
    throw std::invalid_argument("--relay needs Linux");
}
