// What the demo shows of the line: the frames of a dialogue as the
// simulated terminal recorded them, decoded.
#ifndef RUVPOS_CLI_DEMOLINE_H
#define RUVPOS_CLI_DEMOLINE_H

#include "DemoTap.h"
#include "ruvsim/dialogue.hpp"

namespace ruvcli {

// The class of the library that carries the message type, "" for none.
const char* className(char type);

// Each frame: when it had passed the tap, in seconds since `start`; who
// sent it, its type and class name, the check byte and whether it matches;
// then each field with its name. ACKs are single bytes between the frames
// and are not shown.
void printFrames(const ruvsim::Dialogue& dialogue, LineTap& tap, LineTap::Clock::time_point start,
                 bool showCardholder);

} // namespace ruvcli

#endif
