// The command line of ruvpos-sim.
#ifndef RUVPOS_SIM_ARGUMENTS_HPP
#define RUVPOS_SIM_ARGUMENTS_HPP

#include "ruvsim/terminal.hpp"

#include <string>

struct Arguments {
    enum class Line { Unset, Pty, Device, Relay };
    Line line = Line::Unset;
    // --device or --relay
    std::string device;
    ruvsim::Options options;
    std::string scenario;
    std::string replay;
    bool keepTiming = false;
    bool trace = false;
    bool showCardholder = false;
    std::string record;
    bool untilSignal = false;
    bool help = false;
    // A reply field or a fault was given.
    bool planned = false;
};

// Throws std::invalid_argument naming what is wrong.
Arguments parseArguments(int argc, char** argv);
const char* usage();

#endif
