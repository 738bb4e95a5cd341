// The line ruvpos-sim serves, made as the command line asks: a new
// pseudo-terminal (Linux) or a serial device, and the relay (Linux).
#ifndef RUVPOS_SIM_SERVED_LINE_HPP
#define RUVPOS_SIM_SERVED_LINE_HPP

#include "arguments.hpp"
#include "line_log.hpp"
#include "ruvsim/line_end.hpp"
#include "stop.hpp"

#include <functional>
#include <memory>
#include <string>

struct ServedLine {
    std::unique_ptr<ruvsim::LineEnd> end;
    // The pty's device, printed once the line is served; empty for a
    // device given by name.
    std::string path;
};

// Throws std::invalid_argument for a line this system cannot make, and
// std::system_error when the device cannot be opened.
ServedLine openServedLine(const Arguments& arguments, bool paced, bool dropInputOnClose);

// Runs the relay until `serve` returns. Throws as openServedLine does.
void relay(const Arguments& arguments, LineLog& log,
           const std::function<void(const std::string& path)>& announce,
           const std::function<void(const std::function<bool()>& running)>& serve);

#endif
