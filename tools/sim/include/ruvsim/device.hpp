// Serial devices as a real terminal's line wants them.
#ifndef RUVSIM_DEVICE_HPP
#define RUVSIM_DEVICE_HPP

#include <string>

namespace ruvsim {

// Opens the device raw at 1200 baud, 7 data bits, even parity, 2 stop bits,
// no flow control. A device that refuses the settings is used as it is,
// with a warning; a pty takes them only with the line-settings shim
// preloaded. Throws std::system_error when it cannot be opened.
int openDevice(const std::string& path);

} // namespace ruvsim

#endif
