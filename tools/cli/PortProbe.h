// Why a port did not open. The library says only that it could not
// initialise the port; ruvpos looks at the device itself to tell a
// technician what to do about it. The look changes nothing: no setting of
// the device, no lock, nothing that the program holding it would notice.
#ifndef RUVPOS_CLI_PORTPROBE_H
#define RUVPOS_CLI_PORTPROBE_H

#include <string>

namespace ruvcli {

// The library's text for a port that cannot be opened or configured,
// windows-1251 bytes.
extern const char* const portOpenFailedText;

// One English sentence on what stands in the way of opening `port`; empty
// when nothing is found.
std::string portProblem(const std::string& port);

} // namespace ruvcli

#endif
