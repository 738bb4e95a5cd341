// A DialogueWorker on the simulated terminal of a pty, and a listener that
// writes down what it hears.
#ifndef RUVPOSD_TESTS_WORKERFIXTURE_H
#define RUVPOSD_TESTS_WORKERFIXTURE_H

#include "DialogueWorker.h"

#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Each step as "acknowledged 1", "mayWrite 4", "received 3"; the ends apart.
class Recorder : public ruvposd::DialogueListener {
  public:
    // What mayWrite() answers.
    bool allowWrite = true;

    void acknowledged(char type) override { note("acknowledged", type); }
    bool mayWrite(char type) override;
    void received(char type) override { note("received", type); }
    void ended(const ruvposd::DialogueEnd& end) override;

    std::vector<std::string> steps() const;
    std::vector<ruvposd::DialogueEnd> ends() const;
    // Waits (30 s at most) for `count` steps, then for the end.
    bool waitForSteps(std::size_t count) const;
    ruvposd::DialogueEnd waitForEnd() const;

  private:
    void note(const char* step, char type);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> steps_;
    std::vector<ruvposd::DialogueEnd> ends_;
};

// LD_PRELOAD unset while it lives, for the system's programs that a test
// starts, into which a sanitized build's shim cannot load. Only while no
// DialogueWorker of the test may be starting a worker.
class WithoutShim {
  public:
    WithoutShim();
    ~WithoutShim();
    WithoutShim(const WithoutShim&) = delete;
    WithoutShim& operator=(const WithoutShim&) = delete;

  private:
    std::optional<std::string> saved_;
};

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the call to its end with the terminal's plan for it; `dialogue`
    // is what the terminal saw.
    struct Exchange {
        ruvposd::DialogueEnd end;
        std::vector<std::string> steps;
        ruvsim::Dialogue dialogue;
    };
    Exchange exchange(const ruvposd::DialogueJob& job, ruvsim::Plan plan = {},
                      bool allowWrite = true);
    // The tty's exclusive mark: 1 set, 0 clear, -1 unreadable.
    int mark() const;
    // Not marked, and a new open of it can take the advisory lock.
    bool portIsFree() const;

    ruvsim::Pty pty;
    std::unique_ptr<ruvsim::Terminal> terminal;
    std::unique_ptr<ruvposd::DialogueWorker> worker;
};

// This test program, which is its own worker.
std::filesystem::path testProgram();
// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);
// The steps of a whole dialogue of a call whose amount or closing message
// is of `type`.
std::vector<std::string> wholeDialogue(char type);
// `PROGRAM service PORT`: a service that starts functionOne on PORT with a
// worker and prints each step it hears on a line of its own, then waits to
// be killed.
int serviceMain(const char* port);

#endif
