// What stops ruvpos-sim: SIGINT or SIGTERM (Ctrl-C, Ctrl-Break or the
// console closing on Windows), and the end of standard input when that is
// a terminal or a pipe. /dev/null, which a service gets, or a file would
// end at once, so they are not watched.
#ifndef RUVPOS_SIM_STOP_HPP
#define RUVPOS_SIM_STOP_HPP

#include <chrono>
#include <memory>

class StopRequest {
  public:
    // Set up before any thread starts, so that every thread inherits the
    // blocked signals. Throws std::system_error.
    explicit StopRequest(bool watchInput);
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Waits up to `limit`; true once a stop was asked for.
    bool wait(std::chrono::milliseconds limit);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#endif
