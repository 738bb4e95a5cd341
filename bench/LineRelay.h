// The line between the library's pty and the simulated terminal, in the
// terminal's process.
//
// A pty hands the library's bytes over the moment they are written, and the
// simulated terminal paces only its own. Paced, the relay gives both
// directions the timing of a 1200 baud 7E2 line: each end sends one
// character at a time, 11 bit times long, and a character reaches the other
// end when its last stop bit is over. The terminal's own pacing then hands
// the relay its characters at the rate at which the relay sends them on.
//
// With a reply silence, the relay holds back every authorisation or closing
// reply of the terminal for that long, as a terminal does while the card
// holder types the PIN, and reports the processor time that the watched
// process spent meanwhile: over the whole silence, and from 10 ms into it,
// once the library has settled into its wait.
#ifndef RUVPOS_BENCH_LINERELAY_H
#define RUVPOS_BENCH_LINERELAY_H

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <thread>

namespace bench {

class LineRelay {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        bool paced = false;
        std::chrono::nanoseconds replySilence{0};
        // Whose processor time a silence measures.
        pid_t watched = -1;
        // Gets "idle SILENCE_NS CPU_NS SETTLED_CPU_NS" after each silence.
        std::FILE* report = nullptr;
    };

    // Takes ownership of both descriptors. Throws std::system_error.
    LineRelay(int libraryFd, int terminalFd, Settings settings);
    // Stops both directions and closes the descriptors.
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

  private:
    void carry(int from, int to, bool towardLibrary);
    // Each returns false once the relay stops or the line fails.
    // `waited`: nothing was there to read when the wait began.
    bool waitReadable(int fd, bool& waited);
    bool rest(Clock::time_point until);
    bool send(int to, const std::string& bytes, Clock::time_point arrived,
              Clock::time_point& lineFree);
    bool keepSilent();

    int library_;
    int terminal_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    Settings settings_;
    std::thread toTerminal_;
    std::thread toLibrary_;
};

} // namespace bench

#endif
