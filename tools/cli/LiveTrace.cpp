#include "LiveTrace.h"

#include "DemoPreload.h"
#include "Interrupt.h"
#include "PortProbe.h"
#include "ruvsim/pty.hpp"
#include "ruvsim/relay.hpp"
#include "ruvsim/trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ruvcli {
namespace {

// Why --trace did not start, the whole sentence after "ruvpos: ".
struct Refused {
    std::string why;
};

// The terminal's device, held as the library holds its port: opened without
// becoming the controlling terminal or waiting for the modem lines, locked,
// refused untouched when another program holds it (its lock, or its
// exclusive mark, which root would pass), then marked exclusive and set to
// the line's settings. The mark belongs to the tty and would outlive the
// descriptor while another program keeps the tty open, so it is cleared at
// the end, on an exception, and on SIGINT or SIGTERM.
class HeldDevice {
  public:
    explicit HeldDevice(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd < 0)
            throw Refused{"cannot trace " + path + ": " + std::strerror(errno)};
        int othersMark = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            (::ioctl(fd, TIOCGEXCL, &othersMark) == 0 && othersMark != 0)) {
            ::close(fd);
            const std::string holder = portProblem(path);
            throw Refused{"cannot trace: " +
                          (holder.empty() ? path + " is held by another program" : holder)};
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            giveUp(path);
        // From here a signal clears the mark too.
        signals.emplace(status.st_rdev);
        if (::ioctl(fd, TIOCEXCL) != 0)
            giveUp(path);
        setLine(path);
    }
    ~HeldDevice() {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;

    // A descriptor of the same open file for the relay, which closes it; the
    // lock stays with this one.
    int share() const {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            throw std::system_error(errno, std::generic_category(), "dup");
        return copy;
    }

  private:
    [[noreturn]] void giveUp(const std::string& path) {
        const std::string why = "cannot trace " + path + ": " + std::strerror(errno);
        ::close(fd);
        throw Refused{why};
    }

    // Raw, 1200 baud, 7 data bits, even parity, 2 stop bits, no flow
    // control. A device that refuses them is traced as it is.
    void setLine(const std::string& path) const {
        termios settings{};
        bool set = ::tcgetattr(fd, &settings) == 0;
        if (set) {
            ::cfmakeraw(&settings);
            settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CRTSCTS);
            settings.c_cflag |= CS7 | PARENB | CSTOPB | CLOCAL | CREAD;
            settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
            set = ::cfsetispeed(&settings, B1200) == 0 && ::cfsetospeed(&settings, B1200) == 0 &&
                  ::tcsetattr(fd, TCSANOW, &settings) == 0;
        }
        if (!set)
            std::fprintf(stderr, "ruvpos: warning: %s keeps its line settings: %s\n", path.c_str(),
                         std::strerror(errno));
    }

    int fd;
    std::optional<MarkClearedOnSignal> signals;
};

} // namespace

int runTraced(const CommandLine& line, char** argv, const TracedOperation& operation) {
    if (!line.port || line.port->empty())
        throw UsageError("--trace needs --port DEVICE, the real terminal's serial device");
    std::FILE* out = line.json ? stderr : stdout;
    ruvsim::Tracer tracer(ruvsim::Clock::now(), line.showCardholder,
                          [out](const std::string& text) {
                              std::fprintf(out, "%s\n", text.c_str());
                              std::fflush(out);
                          });
    try {
        ensureLineShim(argv);
        const HeldDevice device(*line.port);
        ruvsim::Pty pty;
        ruvsim::Relay relay(pty, device.share(),
                            [&tracer](const ruvsim::Chunk& chunk) { tracer.add(chunk); });
        relay.start();
        CommandLine traced = line;
        traced.port = pty.slavePath();
        return operation(traced, [&] {
            relay.stop();
            tracer.flush();
        });
    } catch (const Refused& refused) {
        std::fprintf(stderr, "ruvpos: %s\n", refused.why.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvpos: cannot trace %s: %s\n", line.port->c_str(), e.what());
    }
    return 1;
}

} // namespace ruvcli
