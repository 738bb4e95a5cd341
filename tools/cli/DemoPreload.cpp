#include "DemoPreload.h"

#include "ruvpos_ptyline.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ruvcli {
namespace {

const char* const overrideVariable = "RUVPOS_PTYLINE_LIBRARY";
// Set before the second start, so that a shim which does not load ends the
// demo instead of starting it over and over.
const char* const triedVariable = "RUVPOS_DEMO_PRELOADED";
const char* const shimName = "libruvpos-ptyline.so";

bool shimLoaded() {
    return dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_SETTINGS_SYMBOL) != nullptr;
}

bool readable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

std::string executablePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string executableDirectory() {
    const std::string path = executablePath();
    return path.substr(0, path.rfind('/') + 1);
}

// Where the shim is, relative to ruvpos: beside it, where `cmake --install`
// puts it, and where the build puts it. Relative, so that a moved build or
// installed tree still finds its own.
std::vector<std::string> shimPlaces() {
    const std::string directory = executableDirectory();
    return {directory + shimName, directory + RUVPOS_PTYLINE_INSTALLED_DIR + shimName,
            directory + RUVPOS_PTYLINE_BUILT};
}

std::string shimPath() {
    if (const char* chosen = std::getenv(overrideVariable)) {
        if (!readable(chosen))
            throw std::runtime_error(std::string(overrideVariable) + " names " + chosen +
                                     ", which cannot be read");
        return chosen;
    }
    const std::string found = lineShimPath();
    if (found.empty())
        throw std::runtime_error(std::string("cannot find ") + shimName +
                                 "; name it in the environment variable " + overrideVariable);
    return found;
}

} // namespace

std::string lineShimPath() {
    for (const auto& place : shimPlaces())
        if (readable(place))
            return std::filesystem::path(place).lexically_normal().string();
    return {};
}

void ensureLineShim(char** argv) {
    if (shimLoaded())
        return;
    if (std::getenv(triedVariable) != nullptr)
        throw std::runtime_error("the line-settings shim was preloaded but did not load");
    const std::string shim = shimPath();
    // Appended, so that a sanitizer's run-time, which must come first, stays
    // first.
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string value =
        preload != nullptr && *preload != '\0' ? std::string(preload) + ":" + shim : shim;
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv(triedVariable, "1", 1);
    // Started by its own path, the process keeps its name ("ruvpos", not
    // "exe") for ps and for the port diagnosis of another ruvpos.
    execv(executablePath().c_str(), argv);
    execv("/proc/self/exe", argv);
    throw std::system_error(errno, std::generic_category(), "cannot start ruvpos again");
}

} // namespace ruvcli
