// The command line of ruvpos-sim.
#ifndef RUVPOS_SIM_ARGUMENTS_HPP
#define RUVPOS_SIM_ARGUMENTS_HPP

#include "ruvsim/terminal.hpp"

#include <string>

struct Arguments {
    enum class Line { Unset, Pty, Device };
    Line line = Line::Unset;
    std::string device;
    ruvsim::Options options;
    bool untilSignal = false;
    bool help = false;
};

// Throws std::invalid_argument naming what is wrong.
Arguments parseArguments(int argc, char** argv);
const char* usage();

#endif
