// The serial devices present on this machine, for `ruvpos ports`.
#ifndef RUVPOS_CLI_PORTS_H
#define RUVPOS_CLI_PORTS_H

#include <string>
#include <vector>

namespace ruvcli {

struct Port {
    std::string device; // the name to pass as --port
    std::string target; // what it leads to, when it is a link or alias
};

// Linux: the stable names of /dev/serial/by-id first, then ttyS, ttyUSB and
// ttyACM devices. Windows: the COM ports.
std::vector<Port> serialPorts();

} // namespace ruvcli

#endif
