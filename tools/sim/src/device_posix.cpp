#include "ruvsim/device.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ruvsim {

int openDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    termios settings{};
    bool set = tcgetattr(fd, &settings) == 0;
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
    if (!set)
        std::fprintf(stderr, "warning: %s keeps its line settings: %s\n", path.c_str(),
                     std::strerror(errno));
    return fd;
}

} // namespace ruvsim
