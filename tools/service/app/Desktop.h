// Opening a link in the desktop's browser, for `ruvposd ui`.
#ifndef RUVPOSD_DESKTOP_H
#define RUVPOSD_DESKTOP_H

#include <string>

namespace ruvposd {

// Whether a desktop is there to open a browser on: always on Windows; on
// Linux when DISPLAY or WAYLAND_DISPLAY is set.
bool desktopPresent();

// Hands `url` to the desktop's opener (xdg-open; ShellExecuteW) as one
// argument, never through a shell, and returns without waiting for the
// browser. False when the opener could not be started.
bool openInBrowser(const std::string& url);

} // namespace ruvposd

#endif
