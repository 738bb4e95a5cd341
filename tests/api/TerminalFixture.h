#ifndef RUVPOS_TESTS_TERMINALFIXTURE_H
#define RUVPOS_TESTS_TERMINALFIXTURE_H

#include "Calls.h"
#include "HostLibrary.h"
#include "LineLog.h"
#include "Operations.h"

#include "ruvsim/dialogue.hpp"
#include "ruvsim/fault.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

// Watches the library's exclusive hold on a pty in every dialogue: after
// its request for approval the library always waits for the terminal's
// answer with its port open, so the tty must be marked exclusive (TIOCGEXCL)
// when the terminal reads that frame. (Its other frames can be followed at
// once by a close, when a stray byte already waits as the answer.)
class HoldWatch {
  public:
    explicit HoldWatch(const ruvsim::Pty& pty) : pty_(pty) {}
    HoldWatch(const HoldWatch&) = delete;
    HoldWatch& operator=(const HoldWatch&) = delete;

    // Options for the terminal on the pty that count the requests for
    // approval read while the tty was marked, and those read while not.
    ruvsim::Options options();
    // Counts one chunk of the line, as those options do.
    void observe(const ruvsim::Chunk& chunk);
    int held() const { return held_; }
    int unheld() const { return unheld_; }

  private:
    const ruvsim::Pty& pty_;
    std::atomic<int> held_{0};
    std::atomic<int> unheld_{0};
};

// Whether the tty is marked exclusive, through a descriptor of it that is
// open already; -1 when the mark cannot be read.
int exclusiveMark(int fd);

// Whether another program could take the pty now: not marked exclusive, and
// a new open of it can take the advisory lock.
bool ptyIsFree(const ruvsim::Pty& pty);

// A cash register with the library initialised for ECR 01 and operator 0001,
// and the simulated terminal on the other end of a pty.
class TerminalFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one operation with the plan for its dialogue and collects what the
    // terminal saw. The record is complete when this returns: the terminal
    // has read everything the library wrote.
    struct Outcome {
        Call call;
        ruvsim::Dialogue dialogue;
    };
    Outcome exchange(const Operation& op, ruvsim::Plan plan = {});

    void initialise(int ecr, int op);

    // A failed call: result 0, exactly one callback, the error with this
    // text, and the device free again; while it talked, the library held the
    // tty exclusively.
    void expectFailure(const Call& call, const std::string& text);
    // A successful call of `op`: result 1, exactly one callback, with the
    // context and the texts; the library held the tty exclusively while it
    // talked, and the device is free again.
    void expectSuccess(const Call& call, const Operation& op,
                       const std::vector<std::string>& texts);
    // The next plain payment goes through.
    void expectRecovery();

    bool deviceIsFree() const;

  private:
    ruvsim::Options terminalOptions();

  protected:
    ruvsim::Pty pty;
    HoldWatch hold{pty};
    LineLog line;
    ruvsim::Terminal terminal{pty, terminalOptions()};
    HostLibrary& lib = HostLibrary::instance();
};

// Frames and bytes as the terminal sees them on the line.
std::string frame(const std::string& payload);
extern const std::string ack;
// The bytes the library writes in a whole dialogue of `op`.
std::string wholeDialogue(const Operation& op);
// The bytes the library has written when it waits at a point of the
// dialogue of `op`.
std::string writtenUpTo(const Operation& op, ruvsim::FaultPoint point);
// The text of the terminal's refusal at an answer point of `op`'s dialogue.
std::string refusalText(const Operation& op, ruvsim::FaultPoint point);
// The text of response code 98, which the library also gives when the
// terminal does not answer within the first wait's bound.
std::string noTerminalFound();
// Hex for readable comparisons.
std::string hex(const std::string& bytes);

#endif
