// The terminal's side of the dialogues, played on a LineEnd: it reads what
// the library sends, checks it, answers, fires the plan's faults and keeps
// the record of each dialogue. It holds no thread, lock or platform code;
// the Terminal calls it from its thread with its lock held.
#ifndef RUVSIM_TERMINAL_LOGIC_HPP
#define RUVSIM_TERMINAL_LOGIC_HPP

#include "ruvsim/line_end.hpp"
#include "ruvsim/terminal.hpp"

#include <array>
#include <deque>
#include <vector>

namespace ruvsim::detail {

class TerminalLogic {
  public:
    // Why a record closes.
    enum class Close { Sync, NewDialogue, PortClosed, Stop };

    // Neither is owned; both must outlive the logic.
    TerminalLogic(LineEnd& line, const Options& options) : line_(line), opts_(options) {}

    // Plays the library's bytes. False when the terminal can go on no
    // longer: hung up by a fault, or the line failed.
    bool play(const LineEnd::Input& bytes);
    // Closes the current record, finished or not, and waits for a request
    // for approval again.
    void closeRecord(Close why);

    void enqueue(Plan plan) { queue_.push_back(std::move(plan)); }
    const std::vector<Dialogue>& dialogues() const { return closed_; }
    // How often a fault at the point has fired.
    unsigned fired(FaultPoint point) const { return fired_[static_cast<std::size_t>(point)]; }

  private:
    enum class Step {
        Approval,           // waiting for the request for approval
        AckOfAmountRequest, // '3' sent
        Amount,             // waiting for the amount message or 'I'
        AckOfReply,         // reply sent
        AckOfAbort,         // abort, or a frame of another type, sent
        Ended,              // nothing more is due from the library
        Silent,             // a silence fault: read, answer nothing
        Stopped,            // hung up, or the line failed
    };

    // Each returns false when the terminal can go on no longer.
    bool onByte(char byte);
    bool onFrame(Frame frame);
    bool onAmount(const Frame& frame);
    void begin(const Frame& approval);
    std::vector<Fault> faultsAt(FaultPoint point) const;
    bool pauseAt(FaultPoint point);
    bool silenced(const std::vector<Fault>& faults);
    bool answer(FaultPoint point);
    bool sendFrame(FaultPoint point, char type, Step next);
    std::string valueOf(Field field) const;
    bool write(std::string_view bytes);
    void fire(const Fault& fault);
    void problem(std::string text) { rec_.problems.push_back(std::move(text)); }
    bool ackDue() const;

    LineEnd& line_;
    const Options& opts_;
    std::deque<Plan> queue_;
    std::vector<Dialogue> closed_;
    std::array<unsigned, 4> fired_{};

    // The dialogue being played.
    Dialogue rec_;
    Plan plan_;
    Step step_ = Step::Approval;
    std::string frame_; // the library's frame being read
    bool inFrame_ = false;
    bool checkNext_ = false;      // ETX seen: the next byte is the check byte
    bool tampered_ = false;       // the frame whose ACK is due carries a fault
    char ackDueFor_ = 0;          // its type
    Frame lastFrame_;             // the library's frame being answered
    Clock::time_point readTime_;  // when the bytes being played were read
    std::size_t written_ = 0;     // of the last write
    Clock::time_point writeTime_; // when it ended
};

} // namespace ruvsim::detail

#endif
