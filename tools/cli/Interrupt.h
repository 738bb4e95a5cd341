// Ctrl-C or a SIGTERM while the library is in a dialogue. The library's
// calls block until the terminal answers, so ruvpos ends at once, but the
// terminal is left wherever the dialogue was: it may wait for the amount or
// already have charged the card. ruvpos says so before it exits.
//
// On Linux the library marks its tty exclusive (TIOCEXCL) while the port is
// open. The mark belongs to the tty, not to the descriptor: if ruvpos ended
// with the mark set while another program keeps the tty open (a relay, a
// modem manager probing it, the simulator), every later open of the port
// but root's would be refused. So the signal first clears the mark on
// ruvpos's own descriptors of the device, the library's among them; the
// library's lock goes with its descriptor when the process ends.
#ifndef RUVPOS_CLI_INTERRUPT_H
#define RUVPOS_CLI_INTERRUPT_H

#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace ruvcli {

class CaughtSignals;

// From construction to destruction, SIGINT and SIGTERM print what the
// technician should do (and with `json` one JSON object with
// "interrupted": true on standard output) and end ruvpos with 130 or 143.
// A signal that the caller of ruvpos set to be ignored stays ignored, and
// one that arrives while the other is being handled changes nothing.
class DialogueInterrupt {
  public:
    DialogueInterrupt(const char* function, const std::string& port, bool json);
    ~DialogueInterrupt();
    DialogueInterrupt(const DialogueInterrupt&) = delete;
    DialogueInterrupt& operator=(const DialogueInterrupt&) = delete;

  private:
    std::unique_ptr<CaughtSignals> caught;
};

#if !defined(_WIN32)
// For a device that ruvpos itself marks exclusive (the real terminal's line
// under --trace): from construction to destruction, SIGINT and SIGTERM
// clear the mark on ruvpos's descriptors of `device` (a st_rdev) before
// they end ruvpos, outside a dialogue as they would have without it.
class MarkClearedOnSignal {
  public:
    explicit MarkClearedOnSignal(dev_t device);
    ~MarkClearedOnSignal();
    MarkClearedOnSignal(const MarkClearedOnSignal&) = delete;
    MarkClearedOnSignal& operator=(const MarkClearedOnSignal&) = delete;

  private:
    std::unique_ptr<CaughtSignals> caught;
};
#endif

} // namespace ruvcli

#endif
