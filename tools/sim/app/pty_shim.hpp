// ruvpos-sim on a pseudo-terminal that another program made (--device or
// --relay naming a pty: QEMU's serial line, another simulator's pty) sets
// it to the terminal's 1200 baud 7E2 as it sets any serial device, which a
// pty takes only with the line-settings shim loaded. The simulator then
// preloads the shim into itself, as ruvpos does for its demo.
#ifndef RUVPOS_SIM_PTY_SHIM_HPP
#define RUVPOS_SIM_PTY_SHIM_HPP

#include <string>

// Returns at once unless `device` is a pty and the shim is not loaded.
// Then starts ruvpos-sim again with the shim preloaded: the one that
// RUVPOS_PTYLINE_LIBRARY names, else the one beside the program, where
// its install put it or where the build put it. Without one to be found,
// or when it did not load, returns, and the pty is served with the
// settings that it takes. Throws std::runtime_error when the variable
// names a file that cannot be read.
void preloadShimForPty(const std::string& device, char** argv);

#endif
