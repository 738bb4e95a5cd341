#ifndef RUVPOS_TESTS_TERMINALFIXTURE_H
#define RUVPOS_TESTS_TERMINALFIXTURE_H

#include "Calls.h"
#include "HostLibrary.h"
#include "Operations.h"

#include "ruvsim/dialogue.hpp"
#include "ruvsim/fault.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // text, and the device free again.
    void expectFailure(const Call& call, const std::string& text);
    // A successful call of `op`: result 1, exactly one callback, with the
    // context and the texts.
    void expectSuccess(const Call& call, const Operation& op,
                       const std::vector<std::string>& texts);
    // The next plain payment goes through.
    void expectRecovery();

    bool deviceIsFree() const;

    ruvsim::Pty pty;
    ruvsim::Terminal terminal{pty};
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
// Hex for readable comparisons.
std::string hex(const std::string& bytes);

#endif
