/*
 * Lets a program find a shared library near its own executable and run itself again with that
 * library in LD_PRELOAD. chosenShim takes the path from the environment or falls back to findShim,
 * and restartWithShim replaces the running process. The guard it sets is not read here, so the
 * caller has to test it before restarting.
 */
#include "shim_preload.h"

#include "ruvpos_ptyline.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace ruvpos_ptyline {

std::vector<std::string> shimPlaces(const std::string& installedDir, const std::string& built) {
    // The parts are joined without a separator, so installedDir must end in a slash.
    return {shimName, installedDir + shimName, built};
}

bool shimLoaded() {
    return dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_SETTINGS_SYMBOL) != nullptr;
}

std::string executablePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return {};
    // readlink adds no terminator and returns the byte count, so the buffer is cut to that length.
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string findShim(const std::vector<std::string>& places) {
    const std::string path = executablePath();
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    for (const auto& place : places) {
        const std::string candidate = directory + place;
        if (access(candidate.c_str(), R_OK) == 0)
            return std::filesystem::path(candidate).lexically_normal().string();
    }
    return {};
}

std::string chosenShim(const std::vector<std::string>& places) {
    const char* chosen = std::getenv(shimVariable);
    if (chosen == nullptr)
        return findShim(places);
    // A variable set to nothing is an error too; only an unset one leads to the search.
    if (*chosen == '\0' || access(chosen, R_OK) != 0)
        throw std::runtime_error(std::string(shimVariable) + " names " + chosen +
                                 ", which cannot be read");
    return chosen;
}

void restartWithShim(char** argv, const std::string& shim, const char* guard) {
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string value =
        preload != nullptr && *preload != '\0' ? std::string(preload) + ":" + shim : shim;
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv(guard, "1", 1);
    // Started by its own path, the process keeps its name (not "exe") for ps
    // and for the port diagnosis of another program.
    execv(executablePath().c_str(), argv);
    // execv returns only on failure, so this is a second try, and the errno thrown below is its
    // own.
    execv("/proc/self/exe", argv);
    throw std::system_error(errno, std::generic_category(),
                            std::string("cannot start ") + argv[0] + " again");
}

} // namespace ruvpos_ptyline
