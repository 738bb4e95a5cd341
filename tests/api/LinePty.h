#ifndef RUVPOS_TESTS_LINEPTY_H
#define RUVPOS_TESTS_LINEPTY_H

#include <memory>
#include <string>

// A pseudo-terminal standing in for the serial line when no terminal needs
// to answer. The test keeps the slave open itself, so the line survives the
// library closing its port, and reads what the library wrote from the
// master side.
class LinePty {
  public:
    LinePty();
    ~LinePty();
    LinePty(const LinePty&) = delete;
    LinePty& operator=(const LinePty&) = delete;

    const std::string& path() const { return path_; }
    // The test's own descriptor of the slave, open for the pty's life.
    int slaveFd() const { return slave_; }

    // The settings last applied to the device, as "1200 7E2 no flow
    // control", or a description of what differs.
    std::string settings() const;

    // Turns RTS/CTS and XON/XOFF flow control on, as a program that used
    // the device before the library may have left it.
    void leaveFlowControl();

    // Everything the library wrote so far. A marker byte sent through the
    // test's own slave descriptor follows the library's bytes through the
    // pty, so reading up to it collects them all without waiting on time.
    std::string drain();

    // Whether another open of the device could take it exclusively now.
    bool lockable() const;

    // Holds the device as another program would, until the result is
    // destroyed.
    std::shared_ptr<void> hold() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

#endif
