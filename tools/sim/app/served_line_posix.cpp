/*
 * Makes the served line from a named device or a new pty, and runs the relay between a pty and a
 * device.
 */
#include "served_line.hpp"

#include "ruvsim/device.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/relay.hpp"

ServedLine openServedLine(const Arguments& arguments, bool paced, bool dropInputOnClose) {
    ServedLine line;
    // A device leaves line.path empty, so play() announces nothing and skips the final sync.
    if (arguments.line == Arguments::Line::Device)
        line.end = ruvsim::openDeviceLine(arguments.device, paced);
    else
        line.end = ruvsim::openPtyLine(line.path, paced, dropInputOnClose);
    return line;
}

void relay(const Arguments& arguments, LineLog& log,
           const std::function<void(const std::string& path)>& announce,
           const std::function<void(const std::function<bool()>& running)>& serve) {
    // Declared before the relay built on it, so it is destroyed after it.
    ruvsim::Pty pty;
    ruvsim::Relay relay(pty, ruvsim::openDevice(arguments.device), log.observer());
    relay.start();
    announce(pty.slavePath());
    serve([&relay] { return relay.running(); });
    relay.stop();
}
