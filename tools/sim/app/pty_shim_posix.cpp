#include "pty_shim.hpp"

#include "shim_preload.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const char* const triedVariable = "RUVPOS_SIM_PRELOADED";

// Linux numbers the slaves of its pseudo-terminals (/dev/pts/N) under the
// majors 136 to 143.
bool isPtySlave(const std::string& device) {
    struct stat status {};
    if (stat(device.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned int number = major(status.st_rdev);
    return number >= 136 && number <= 143;
}

} // namespace

void preloadShimForPty(const std::string& device, char** argv) {
    if (!isPtySlave(device) || ruvpos_ptyline::shimLoaded() ||
        std::getenv(triedVariable) != nullptr)
        return;
    const std::string shim = ruvpos_ptyline::chosenShim(
        ruvpos_ptyline::shimPlaces(RUVPOS_PTYLINE_INSTALLED_DIR, RUVPOS_PTYLINE_BUILT));
    if (!shim.empty())
        ruvpos_ptyline::restartWithShim(argv, shim, triedVariable);
}
