// Serial devices as a real terminal's line wants them.
#ifndef RUVSIM_DEVICE_HPP
#define RUVSIM_DEVICE_HPP

#include "ruvsim/line_end.hpp"

#include <memory>
#include <string>

namespace ruvsim {

// The simulator's end of a serial device, set as openDevice() sets it: a
// tty on Linux, a COM port on Windows (COM3, COM12, or a \\.\ name). Paced
// as a 1200 baud line when asked. A device that refuses the settings is
// used as it is, with a warning. Throws std::runtime_error (on Linux
// std::system_error) naming the device and the cause when it cannot be
// opened.
std::unique_ptr<LineEnd> openDeviceLine(const std::string& path, bool paced);

#ifndef _WIN32
// Opens the device raw at 1200 baud, 7 data bits, even parity, 2 stop bits,
// no flow control. A device that refuses the settings is used as it is,
// with a warning; a pty takes them only with the line-settings shim
// preloaded. Throws std::system_error when it cannot be opened.
int openDevice(const std::string& path);
#endif

} // namespace ruvsim

#endif
