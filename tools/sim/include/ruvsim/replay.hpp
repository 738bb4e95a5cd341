// Plays the terminal's side of a recording (see recording.hpp) to the
// library: it waits for the bytes the library sent in the recording, then
// answers with the bytes the terminal sent, chunk by chunk, so that a
// dialogue seen on a real line can be run again without the terminal.
// Terminal bytes recorded before the library's first are left out, as
// nothing prompted them; after the last chunk the recording starts over.
#ifndef RUVSIM_REPLAY_HPP
#define RUVSIM_REPLAY_HPP

#include "ruvsim/line_end.hpp"
#include "ruvsim/recording.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ruvsim {

class Pty;

struct ReplayOptions {
    // Wait before each of the terminal's chunks as long as the recording
    // did after the chunk before it.
    bool keepTiming = false;
    // Pace the terminal's bytes as a 1200 baud 7E2 line does; for the
    // constructors that make the line end themselves.
    bool lineRate = false;
    LineObserver onLine;
    // Told when the library sends other bytes than the recording has; the
    // replay goes on.
    std::function<void(const std::string&)> onMismatch;
};

class Replayer {
  public:
    // Plays on the line end, which stop() closes; its own pacing applies,
    // not lineRate. Throws std::invalid_argument for a recording in which
    // the library says nothing.
    Replayer(std::unique_ptr<LineEnd> line, std::vector<RecordedChunk> recording,
             ReplayOptions options);
#ifndef _WIN32
    // Takes ownership of `fd`, which stop() closes. Throws as above.
    Replayer(int fd, std::vector<RecordedChunk> recording, ReplayOptions options);
    // On a Pty: takes its master and, like a real port, drops what the
    // library left unread when it closes its port. The Pty must outlive the
    // Replayer.
    Replayer(Pty& pty, std::vector<RecordedChunk> recording, ReplayOptions options);
#endif
    ~Replayer();
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    void start();
    // Idempotent.
    void stop();
    // False once stopped or when the line failed.
    bool running() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ruvsim

#endif
