// What a program that runs the library in a process of its own learns of a
// dialogue while it happens: the payment service's worker reports each
// step to the service, which journals it. The exported interface knows
// nothing of this; a host of the DLL never has an observer.
#ifndef RUVPOS_DIALOGUE_DIALOGUEOBSERVER_H
#define RUVPOS_DIALOGUE_DIALOGUEOBSERVER_H

#include <string>

namespace ruvpos {

class DialogueObserver {
  public:
    virtual ~DialogueObserver() = default;
    // The library is about to write its message of `type` ('1', the amount
    // message, 'I'); nothing of it is on the line yet. An exception thrown
    // here ends the dialogue as a failure of that write would, before any
    // byte of the message leaves.
    virtual void writing(char type) = 0;
    // The terminal answered the message of `type` with ACK.
    virtual void acknowledged(char type) = 0;
    // A whole frame of `type` came from the terminal and was parsed.
    virtual void received(char type) = 0;
    // The dialogue is over: its bytes decoded as the field trace shows them
    // (times, directions, frames, fields; card-holder data masked), kept
    // for the dialogue whether or not a trace file is asked for. It must
    // not throw.
    virtual void traced(const std::string& lines) = 0;
};

// The observer of every dialogue of this process from now on, or none
// (nullptr). Set it while no dialogue runs.
void observeDialogues(DialogueObserver* observer);
DialogueObserver* dialogueObserver();

} // namespace ruvpos

#endif
