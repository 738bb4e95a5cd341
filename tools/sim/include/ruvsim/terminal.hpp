// The simulated card-payment terminal.
//
// It plays the terminal's side of every dialogue on a line end (a pty, a
// serial device, a COM port), in a thread of its own:
//
//   library  '1' request for approval   -> terminal verifies it, sends ACK
//   terminal '3' amount request         -> library sends ACK
//   library  amount message or 'I'      -> terminal verifies it, sends ACK
//   terminal reply of the next type     -> library sends ACK (none after 'J')
//
// Every frame of the library is checked (length of its type, check byte,
// layout, currency, ECR and operator numbers, operation code); whatever is
// wrong is written into the dialogue's record as a text, and the dialogue
// goes on. Faults from the plan of a dialogue replace what the terminal says
// at their points.
#ifndef RUVSIM_TERMINAL_HPP
#define RUVSIM_TERMINAL_HPP

#include "ruvsim/dialogue.hpp"
#include "ruvsim/line_end.hpp"
#include "ruvsim/traffic.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruvsim {

class Pty;

// The line settings (lineRate, slaveFd, dropInputOnClose) apply to the
// constructors that make the line end themselves; a LineEnd given whole has
// its own.
struct Options {
    // What the library must put into its frames.
    std::string ecrNumber = "01";
    std::string operatorNumber = "0001";
    // Pace the terminal's bytes as a 1200 baud line with 7 data bits, even
    // parity and 2 stop bits does: 11 bit times, 9.1667 ms per character.
    bool lineRate = false;
    // The library's end of the line, when the terminal can reach it (the
    // slave of a Pty): needed by sync() and by a clean hang-up after a cut
    // frame. Not owned.
    int slaveFd = -1;
    // Used for every dialogue that finds no plan queued.
    Plan defaults;
    // Closed records kept; the oldest go first. At least one is kept.
    std::size_t keepDialogues = std::numeric_limits<std::size_t>::max();
    // Called with each record as it closes, from whichever thread closes it,
    // with the terminal's lock held: it must not call back into the Terminal.
    std::function<void(const Dialogue&)> onDialogue;
    // Asked for the plan of each dialogue that finds no plan queued; nothing
    // means `defaults`. Called from the terminal's thread with its lock held,
    // like onDialogue. Its plans must pass validatePlan.
    std::function<std::optional<Plan>()> nextPlan;
    // Told every byte read from the library and written by the terminal; the
    // bytes of sync() are not on the line and are left out. Called from the
    // terminal's thread with its lock held, like onDialogue.
    LineObserver onLine;
    // Needs slaveFd. When the library closes its port, drop what the terminal
    // sent that it left unread, as a real port does, and close the record;
    // what the terminal would send until the library's next request for
    // approval goes nowhere. Without it, only sync() drops such bytes.
    bool dropInputOnClose = false;
};

// Throws std::invalid_argument, as Terminal::enqueue does, for a plan whose
// reply fields lack their widths or whose faults do not fit their points.
void validatePlan(const Plan& plan);

class Terminal {
  public:
    // Plays on the line end, which stop() closes. Throws
    // std::invalid_argument for a plan whose reply fields lack their widths
    // or whose faults do not fit their points.
    Terminal(std::unique_ptr<LineEnd> line, Options options);
#ifndef _WIN32
    // Takes ownership of `fd`, which stop() closes. Throws as above.
    Terminal(int fd, Options options);
    // On a Pty: takes its master and reaches the line through its slave. The
    // Pty must outlive the Terminal.
    explicit Terminal(Pty& pty, Options options = {});
#endif
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void start();
    // Stops the thread and closes the line end, which hangs the line up: a
    // library blocked in a read on a pty's slave gets end of file.
    // Idempotent.
    void stop();
    // False once stopped, hung up by a fault, or when the line failed.
    bool running() const;

    // Queues the plan for the next dialogue that has not begun yet. Throws
    // as the constructor does.
    void enqueue(Plan plan);

    // Writes a mark into the line from the library's end, waits until the
    // terminal has read it, and so knows that everything the library wrote
    // before has been read and answered. Then drops what the
    // terminal sent that the library left unread, as a real port drops its
    // input when the library closes it, so that it cannot reach the next
    // operation. Closes the current record, finished or not, resets the
    // dialogue to wait for a request for approval, and returns the last
    // closed record (an empty one if there is none). Needs the library's
    // end of the line (Options::slaveFd, LineEnd::marks()); throws
    // std::logic_error without it.
    Dialogue sync();

    // Blocks until a fault at `point` has fired; each firing releases one
    // wait. False when the terminal stops first or `limit` passes.
    bool waitForFault(FaultPoint point, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The closed records, oldest first.
    std::vector<Dialogue> dialogues() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ruvsim

#endif
