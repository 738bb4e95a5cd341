/*
 * Opens a pty pair in raw mode and keeps both ends until destruction. What the library writes to
 * the slave is collected at the master, while the lock checks open the device afresh by its path.
 */
#include "LinePty.h"

#include "ruvpos_ptyline.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// drain() stops at the first byte of this value, so it works only while the library's own output
// does not contain it.
constexpr char marker = '\xFF';

std::string describe(const termios& t) {
    // Any speed other than 1200 baud prints as -1, which makes a wrong speed visible in a
    // comparison.
    std::string text = std::to_string(cfgetospeed(&t) == B1200 ? 1200 : -1) + " ";
    switch (t.c_cflag & CSIZE) {
    case CS7:
        text += "7";
        break;
    case CS8:
        text += "8";
        break;
    default:
        text += "?";
    }
    text += (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? "O" : "E") : "N";
    text += (t.c_cflag & CSTOPB) ? "2" : "1";
    const bool flowControl = (t.c_cflag & CRTSCTS) || (t.c_iflag & (IXON | IXOFF));
    text += flowControl ? " with flow control" : " no flow control";
    return text;
}

} // namespace

LinePty::LinePty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    path_ = name;
    // Without raw mode the tty would echo input and rewrite bytes, such as a newline into CR LF,
    // and the tests compare exact bytes.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
}

LinePty::~LinePty() {
    close(slave_);
    close(master_);
}

std::string LinePty::settings() const {
    void* symbol = dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_SETTINGS_SYMBOL);
    if (symbol == nullptr) {
        return "line-settings shim not loaded";
    }
    ruvpos_ptyline_settings_fn read = nullptr;
    // Copying the bytes turns dlsym's object pointer into a function pointer without a cast
    // between the two kinds.
    std::memcpy(&read, &symbol, sizeof read);
    termios settings{};
    if (read(path_.c_str(), &settings) != 1) {
        return "never configured";
    }
    return describe(settings);
}

void LinePty::leaveFlowControl() {
    termios settings{};
    tcgetattr(slave_, &settings);
    settings.c_cflag |= CRTSCTS;
    settings.c_iflag |= IXON | IXOFF;
    tcsetattr(slave_, TCSANOW, &settings);
}

std::string LinePty::drain() {
    if (write(slave_, &marker, 1) != 1) {
        throw std::runtime_error("cannot write the marker");
    }
    std::string received;
    char byte = 0;
    while (read(master_, &byte, 1) == 1 && byte != marker) {
        received.push_back(byte);
    }
    return received;
}

bool LinePty::lockable() const {
    // A flock belongs to the open file description, so a fresh open conflicts with a lock held
    // elsewhere, even in this process. Closing it drops the trial lock again.
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

std::shared_ptr<void> LinePty::hold() const {
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("cannot hold " + path_);
    }
    // The pointer is null, but the deleter still runs when the last copy goes, closing the
    // descriptor and so releasing the lock.
    return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
}
