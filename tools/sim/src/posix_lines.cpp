// The simulator's engines on POSIX descriptors and pseudo-terminals.
#include "posix_line_end.hpp"
#include "ruvsim/device.hpp"
#include "ruvsim/replay.hpp"
#include "ruvsim/terminal.hpp"

#include <unistd.h>

namespace ruvsim {
namespace {

// A line end on `fd`, which is closed when the line end cannot be made.
std::unique_ptr<LineEnd> lineOn(int fd, int slaveFd, bool paced, bool watchCloses,
                                std::unique_ptr<Pty> pty = nullptr) {
    // A constructor that throws runs no destructor, so the descriptor would stay open. Callers
    // hand over `fd` either way and must not close it again.
    try {
        return std::make_unique<detail::PosixLineEnd>(fd, slaveFd, paced, watchCloses,
                                                      std::move(pty));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace

std::unique_ptr<LineEnd> openPtyLine(std::string& path, bool paced, bool watchCloses) {
    auto pty = std::make_unique<Pty>();
    path = pty->slavePath();
    const int master = pty->releaseMaster();
    // Read before the call, since the pty parameter may be moved from before the other arguments
    // are evaluated.
    const int slave = pty->slaveFd();
    return lineOn(master, slave, paced, watchCloses, std::move(pty));
}

// Without a slave end there are no marks and closes cannot be watched; asking for that would
// throw.
std::unique_ptr<LineEnd> openDeviceLine(const std::string& path, bool paced) {
    return lineOn(openDevice(path), -1, paced, false);
}

// dropInputOnClose with a negative slaveFd throws std::invalid_argument.
Terminal::Terminal(int fd, Options options)
    : Terminal(lineOn(fd, options.slaveFd, options.lineRate, options.dropInputOnClose),
               std::move(options)) {}

// Overwrites any slaveFd in the options with the pty's own. The pty stays with the caller and has
// to outlive the terminal, which goes on using its slave descriptor.
Terminal::Terminal(Pty& pty, Options options)
    : Terminal(pty.releaseMaster(), [&] {
          options.slaveFd = pty.slaveFd();
          return std::move(options);
      }()) {}

Replayer::Replayer(int fd, std::vector<RecordedChunk> recording, ReplayOptions options)
    : Replayer(lineOn(fd, -1, options.lineRate, false), std::move(recording), std::move(options)) {}

// Watches for closes whatever the options say, unlike the constructor on a bare descriptor.
Replayer::Replayer(Pty& pty, std::vector<RecordedChunk> recording, ReplayOptions options)
    : Replayer(lineOn(pty.releaseMaster(), pty.slaveFd(), options.lineRate, true),
               std::move(recording), std::move(options)) {}

} // namespace ruvsim
