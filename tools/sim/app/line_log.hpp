// What ruvpos-sim shows and keeps of the line: the decoded trace on
// standard output and the recording in a file, each when asked for.
#ifndef RUVPOS_SIM_LINE_LOG_HPP
#define RUVPOS_SIM_LINE_LOG_HPP

#include "arguments.hpp"
#include "ruvsim/recording.hpp"
#include "ruvsim/trace.hpp"

#include <fstream>
#include <optional>

class LineLog {
  public:
    // Throws std::runtime_error when the recording cannot be created.
    LineLog(const Arguments& arguments, ruvsim::Clock::time_point start);

    // An observer for the line, or none when nothing is asked for. It must
    // not outlive the LineLog.
    ruvsim::LineObserver observer();
    // Shows what is left unfinished; call once the line has stopped.
    void finish();

  private:
    std::optional<ruvsim::Tracer> tracer_;
    std::ofstream file_;
    std::optional<ruvsim::Recorder> recorder_;
};

#endif
