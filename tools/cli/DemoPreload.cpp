#include "DemoPreload.h"

#include "shim_preload.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvcli {
namespace {

// Set before the second start, so that a shim which does not load ends the
// demo instead of starting it over and over.
const char* const triedVariable = "RUVPOS_DEMO_PRELOADED";

// Where the shim is, relative to ruvpos: beside it, where `cmake --install`
// puts it, and where the build puts it. Relative, so that a moved build or
// installed tree still finds its own.
std::vector<std::string> shimPlaces() {
    return ruvpos_ptyline::shimPlaces(RUVPOS_PTYLINE_INSTALLED_DIR, RUVPOS_PTYLINE_BUILT);
}

std::string shimPath() {
    const std::string shim = ruvpos_ptyline::chosenShim(shimPlaces());
    if (shim.empty())
        throw std::runtime_error(std::string("cannot find ") + ruvpos_ptyline::shimName +
                                 "; name it in the environment variable " +
                                 ruvpos_ptyline::shimVariable);
    return shim;
}

} // namespace

std::string lineShimPath() {
    return ruvpos_ptyline::findShim(shimPlaces());
}

void ensureLineShim(char** argv) {
    if (ruvpos_ptyline::shimLoaded())
        return;
    if (std::getenv(triedVariable) != nullptr)
        throw std::runtime_error("the line-settings shim was preloaded but did not load");
    ruvpos_ptyline::restartWithShim(argv, shimPath(), triedVariable);
}

} // namespace ruvcli
