// The serial line of the receive-path fuzz target: a pty whose slave the
// library opens, with the terminal's bytes written into the master at the
// moment the library's open has discarded what waited on the line.
#ifndef RUVPOS_FUZZ_RECEIVELINE_H
#define RUVPOS_FUZZ_RECEIVELINE_H

#include "ruvsim/pty.hpp"

#include <cstddef>
#include <string>

class ReceiveLine {
  public:
    const std::string& device() const { return pty_.slavePath(); }

    // Hands the terminal's bytes to the line as soon as the library's open
    // has discarded the input that waited before it (its tcflush), and
    // returns once all of them wait in the device's input, so that what is
    // left unread after a dialogue counts exactly what it did not read.
    void sendAtOpen(const std::string& bytes);
    // Bytes sent that nobody has read yet.
    std::size_t unread() const;
    // Drops them, so that they cannot reach the next dialogue.
    void discardUnread();
    // Everything the library wrote since the last call. A marker byte sent
    // through the pty's own slave descriptor follows the library's bytes,
    // which never contain it, so reading up to it collects them all.
    std::string written();

    // Whether another open of the device can take it exclusively now.
    bool deviceFree() const;

  private:
    ruvsim::Pty pty_;
};

// The number the next descriptor opened by this process gets: it changes
// when a descriptor leaks.
int lowestFreeDescriptor();

#endif
