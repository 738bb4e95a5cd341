// A tap on the demo's line. It sits between the pseudo-terminal's master
// and the simulated terminal, passes every byte on unchanged and notes when
// it passed, so that the demo can show when each frame was on the line.
#ifndef RUVPOS_CLI_DEMOTAP_H
#define RUVPOS_CLI_DEMOTAP_H

#include "ruvsim/frame.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ruvcli {

class LineTap {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes over the master descriptor. Throws std::system_error.
    explicit LineTap(int master);
    // Waits until the terminal has closed its end, which ends the tap.
    ~LineTap();
    LineTap(const LineTap&) = delete;
    LineTap& operator=(const LineTap&) = delete;

    // The descriptor for the simulated terminal, which takes it over.
    int terminalEnd() const { return terminalEnd_; }

    // When the last byte of `bytes` from `from` passed, looking after the
    // bytes found by the previous call for that side; nothing when they
    // have not passed.
    std::optional<Clock::time_point> passed(const std::string& bytes, ruvsim::Side from);

  private:
    struct Direction {
        std::string bytes;
        std::vector<Clock::time_point> times;
        std::size_t searched = 0;
    };

    void run();
    Direction& direction(ruvsim::Side from) {
        return from == ruvsim::Side::Library ? fromLibrary_ : fromTerminal_;
    }

    int master_;
    int tapEnd_ = -1;
    int terminalEnd_ = -1;
    std::mutex mutex_;
    Direction fromLibrary_;
    Direction fromTerminal_;
    std::thread thread_;
};

} // namespace ruvcli

#endif
