// Ctrl-C or a SIGTERM while the library is in a dialogue. The library's
// calls block until the terminal answers, so ruvpos ends at once, but the
// terminal is left wherever the dialogue was: it may wait for the amount or
// already have charged the card. ruvpos says so before it exits.
#ifndef RUVPOS_CLI_INTERRUPT_H
#define RUVPOS_CLI_INTERRUPT_H

#include <string>

namespace ruvcli {

// From construction to destruction, SIGINT and SIGTERM print what the
// technician should do (and with `json` one JSON object with
// "interrupted": true on standard output) and end ruvpos with 130 or 143.
// A signal that the caller of ruvpos set to be ignored stays ignored.
class DialogueInterrupt {
  public:
    DialogueInterrupt(const char* function, const std::string& port, bool json);
    ~DialogueInterrupt();
    DialogueInterrupt(const DialogueInterrupt&) = delete;
    DialogueInterrupt& operator=(const DialogueInterrupt&) = delete;
};

} // namespace ruvcli

#endif
