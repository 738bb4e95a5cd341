// Recordings of the line: the timestamped bytes of both directions, one
// chunk a line, as text a technician can read and send along:
//
//   # ruvpos-sim recording: seconds since the start, direction, bytes in hex
//   # card-holder data masked: its count and last four characters are kept
//   +0.012345 ECR>POS 02 31 30 31 03 33
//   +0.015012 POS>ECR 06
//
// ECR>POS is what the cash register's library sent, POS>ECR what the
// terminal sent. Blank lines and lines starting with '#' are ignored.
//
// A recording is sent along and kept, so the card-holder data in the
// terminal's replies is masked unless asked otherwise, by the trace's rule
// (see cardholder_mask.hpp): what a trace shows without its value is
// written as '*' (2A). The masked frames keep the bytes the library's reads
// depend on and a check byte that matches as it did, so a masked recording
// replays: the library receives '*' where the card-holder data was.
#ifndef RUVSIM_RECORDING_HPP
#define RUVSIM_RECORDING_HPP

#include "ruvsim/traffic.hpp"

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ruvsim {

struct RecordedChunk {
    Side from = Side::Library;
    std::chrono::microseconds at{}; // since the start of the recording
    std::string bytes;
};

// The line of one chunk, without its line end; times are rounded to
// microseconds and written with as many decimals.
std::string recordLine(const Chunk& chunk, Clock::time_point start);

// Throws std::invalid_argument naming the line that does not read.
std::vector<RecordedChunk> readRecording(std::istream& in);

// Writes each chunk as it passes, flushed at once so that a recording
// interrupted by a signal keeps what passed. The card-holder data is masked
// unless `showCardholder`; a masked recording holds a chunk with bytes of a
// frame of the terminal's back until the frame has ended, or finish().
class Recorder {
  public:
    Recorder(std::ostream& out, Clock::time_point start, bool showCardholder = false);
    // Finishes.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    void add(const Chunk& chunk);
    // Writes what is held back; for the end of the line.
    void finish();

  private:
    class Mask;
    void write(const std::vector<Chunk>& chunks);
    std::ostream& out_;
    Clock::time_point start_;
    std::unique_ptr<Mask> mask_; // none when the data is kept whole
};

} // namespace ruvsim

#endif
