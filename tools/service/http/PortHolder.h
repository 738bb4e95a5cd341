// Which program listens on an address that the server could not bind, for
// the error that says so.
#ifndef RUVPOSD_PORTHOLDER_H
#define RUVPOSD_PORTHOLDER_H

#include <array>
#include <string>

namespace ruvposd {

struct ListenAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // network order; the first 4 for IPv4
    unsigned short port = 0;
};

// "ruvposd (pid 1234)" for the process listening on `address` (or on the
// wildcard address of its port), or "" when that cannot be told: no such
// listener seen, or a process of another user whose details are hidden.
std::string portHolder(const ListenAddress& address);

} // namespace ruvposd

#endif
