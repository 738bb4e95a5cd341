// What ruvpos says when a signal cuts a dialogue short, composed before the
// dialogue so that the signal handler only writes it.
#ifndef RUVPOS_CLI_INTERRUPTNOTICE_H
#define RUVPOS_CLI_INTERRUPTNOTICE_H

#include <string>

namespace ruvcli {

struct InterruptNotice {
    std::string toPeople;
    std::string toScripts; // empty without --json
};

// `signal` is the signal's name, "SIGINT" or "SIGTERM".
InterruptNotice composeNotice(const char* function, const std::string& port, bool json,
                              const char* signal);

// The JSON to standard output, then the text to standard error. Only
// write() is called, so a signal handler may call it.
void writeNotice(const InterruptNotice& notice) noexcept;

} // namespace ruvcli

#endif
