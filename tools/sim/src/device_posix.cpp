#include "ruvsim/device.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ruvsim {
namespace {

// The line as a tty's settings give it: speed, data bits, parity, stop bits.
bool sameLine(const termios& a, const termios& b) {
    constexpr tcflag_t line = CSIZE | CSTOPB | PARENB | PARODD;
    return cfgetospeed(&a) == cfgetospeed(&b) && (a.c_cflag & line) == (b.c_cflag & line);
}

} // namespace

int openDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    termios settings{};
    bool set = tcgetattr(fd, &settings) == 0;
    const termios before = settings;
    if (set) {
        cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CRTSCTS);
        settings.c_cflag |= CS7 | PARENB | CSTOPB | CLOCAL | CREAD;
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        set = cfsetispeed(&settings, B1200) == 0 && cfsetospeed(&settings, B1200) == 0 &&
              tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    const int cause = errno;
    // A USB gadget's tty takes the settings, or refuses them, and reads back
    // the line it had: the line is the USB host's, which sets it with its
    // SET_LINE_CODING requests, and nothing on the gadget's side changes it.
    termios taken{};
    if (tcgetattr(fd, &taken) == 0 && sameLine(taken, before) && !sameLine(taken, settings))
        std::fprintf(stderr,
                     "ruvpos-sim: %s has no line settings of its own (a USB gadget's serial "
                     "port): the cash register's side sets the line; serving it as it is\n",
                     path.c_str());
    else if (!set)
        std::fprintf(stderr, "warning: %s keeps its line settings: %s\n", path.c_str(),
                     std::strerror(cause));
    return fd;
}

} // namespace ruvsim
