// The worker's end of its channel to the service, and what makes the worker
// process end when the service does.
#ifndef RUVPOSD_WORKERCHANNEL_H
#define RUVPOSD_WORKERCHANNEL_H

#include <cstddef>
#include <string>

namespace ruvposd {

// Called first, before any thread starts. Takes the channel off standard
// input and output, so that nothing else the process prints can reach the
// service as a message; sees that the worker ends with the service (on
// Linux also when the thread of the service that started it ends: the
// service starts its workers from one thread that lives as long as they
// may); and keeps the console's and the service manager's stop signals for
// the service, which ends the worker when it decides to.
void openChannel();
// Blocks for what the service sent; 0 once the service is gone.
std::size_t readChannel(char* buffer, std::size_t size);
// False when the service is gone.
bool writeChannel(const std::string& bytes);

} // namespace ruvposd

#endif
