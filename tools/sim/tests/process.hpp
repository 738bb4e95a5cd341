// A program run by a test: its standard input, output and error on pipes.
#ifndef RUVSIM_TESTS_PROCESS_HPP
#define RUVSIM_TESTS_PROCESS_HPP

#include <string>
#include <sys/types.h>
#include <vector>

namespace ruvsim::test {

class Process {
  public:
    enum class Input { Pipe, DevNull };
    // Whether the program gets the preloaded libraries (LD_PRELOAD) of the
    // test's environment.
    enum class Preload { Kept, Dropped };
    // Starts the program, its standard input a pipe or /dev/null as a
    // service has it; fails the test when it cannot.
    explicit Process(const std::vector<std::string>& argv, Input input = Input::Pipe,
                     Preload preload = Preload::Kept);
    // Ends the program as finish() does, if the test has not.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of its standard output, without the line end; fails
    // the test when none comes for several seconds.
    std::string readLine();
    // Closes its standard input, which stops ruvpos-sim, reads what it still
    // writes, and returns its exit status.
    int finish();
    // Sends the signal, then finishes as finish() does.
    int finish(int signal);

    // Everything after the lines readLine() took, and all of standard error.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

} // namespace ruvsim::test

#endif
