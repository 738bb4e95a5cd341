#include "Desktop.h"

#include <cstdlib>

#include <spawn.h>

extern char** environ;

namespace ruvposd {

bool desktopPresent() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

bool openInBrowser(const std::string& url) {
    // The browser may live as long as the desktop session: xdg-open is left
    // to run on (init reaps it), and the link goes as its one argument.
    char opener[] = "xdg-open";
    std::string link = url;
    char* const arguments[] = {opener, link.data(), nullptr};
    pid_t child = 0;
    return ::posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ) == 0;
}

} // namespace ruvposd
