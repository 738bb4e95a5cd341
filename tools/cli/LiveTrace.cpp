#include "LiveTrace.h"

#include "DemoPreload.h"
#include "ruvsim/device.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/relay.hpp"
#include "ruvsim/trace.hpp"

#include <cstdio>
#include <system_error>

namespace ruvcli {

int runTraced(const CommandLine& line, char** argv, const TracedOperation& operation) {
    if (!line.port || line.port->empty())
        throw UsageError("--trace needs --port DEVICE, the real terminal's serial device");
    ensureLineShim(argv);
    std::FILE* out = line.json ? stderr : stdout;
    ruvsim::Tracer tracer(ruvsim::Clock::now(), line.showCardholder,
                          [out](const std::string& text) {
                              std::fprintf(out, "%s\n", text.c_str());
                              std::fflush(out);
                          });
    int device = -1;
    try {
        device = ruvsim::openDevice(*line.port);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "ruvpos: cannot trace %s: %s\n", line.port->c_str(),
                     e.code().message().c_str());
        return 1;
    }
    ruvsim::Pty pty;
    ruvsim::Relay relay(pty, device, [&tracer](const ruvsim::Chunk& chunk) { tracer.add(chunk); });
    relay.start();
    CommandLine relayed = line;
    relayed.port = pty.slavePath();
    return operation(relayed, [&] {
        relay.stop();
        tracer.flush();
    });
}

} // namespace ruvcli
