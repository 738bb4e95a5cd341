// Preloading the line-settings shim into a program of our own that opens a
// pseudo-terminal itself (ruvpos demo and --trace, ruvpos-sim on a pty):
// the program finds the shim relative to its own executable, so that a
// build tree, an installed tree and the Debian package each find their own,
// and starts itself again with the shim in LD_PRELOAD.
#ifndef RUVPOS_PTYLINE_SHIM_PRELOAD_H
#define RUVPOS_PTYLINE_SHIM_PRELOAD_H

#include <string>
#include <vector>

namespace ruvpos_ptyline {

// The variable that names the shim to preload, ahead of every place the
// program would look.
constexpr const char* shimVariable = "RUVPOS_PTYLINE_LIBRARY";

constexpr const char* shimName = "libruvpos-ptyline.so";

// Where a program looks for the shim, relative to its own directory: beside
// it, in `installedDir` (where its install puts the shim, from where it
// puts the program) and at `built` (the shim in the build tree, from the
// program there).
std::vector<std::string> shimPlaces(const std::string& installedDir, const std::string& built);

// Whether the shim is loaded into this process.
bool shimLoaded();

// The running executable (/proc/self/exe), empty when it cannot be read.
std::string executablePath();

// The first readable one of `places`, each relative to the executable's
// directory, without its "..": empty when none is readable.
std::string findShim(const std::vector<std::string>& places);

// The shim that the variable names, else findShim(places): empty when
// neither gives one. Throws std::runtime_error when the variable names a
// file that cannot be read.
std::string chosenShim(const std::vector<std::string>& places);

// Starts the program again by its own path with `shim` appended to
// LD_PRELOAD (a sanitizer's run-time, which must come first, stays first)
// and `guard` set in the environment, so that a shim that does not load
// is noticed instead of starting the program over and over. Returns only
// by throwing std::system_error.
[[noreturn]] void restartWithShim(char** argv, const std::string& shim, const char* guard);

} // namespace ruvpos_ptyline

#endif
