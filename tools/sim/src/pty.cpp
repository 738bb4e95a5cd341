/*
 * Opens a pseudo-terminal pair, puts the slave end in raw mode and holds both descriptors along
 * with the slave's path. The master can be handed out once and is then its taker's to close; the
 * slave stays open until the Pty goes.
 */
#include "ruvsim/pty.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ruvsim {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        fail("posix_openpt");
    try {
        if (grantpt(master_) != 0)
            fail("grantpt");
        if (unlockpt(master_) != 0)
            fail("unlockpt");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            fail("ptsname_r");
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            fail("open pty slave");
        termios settings{};
        if (tcgetattr(slave_, &settings) != 0)
            fail("tcgetattr");
        // Raw mode turns off echo, line editing and newline translation, which would otherwise
        // alter the bytes on their way.
        cfmakeraw(&settings);
        if (tcsetattr(slave_, TCSANOW, &settings) != 0)
            fail("tcsetattr");
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so what is open by now is
        // closed here.
        if (slave_ >= 0)
            ::close(slave_);
        ::close(master_);
        throw;
    }
}

Pty::~Pty() {
    if (master_ >= 0)
        ::close(master_);
    ::close(slave_);
}

int Pty::releaseMaster() {
    if (master_ < 0)
        throw std::logic_error("the Pty's master is already taken");
    const int fd = master_;
    // From here on the destructor leaves the master alone and a second call throws.
    master_ = -1;
    return fd;
}

} // namespace ruvsim
