// Opening a link in the desktop's browser, for `ruvposd ui`.
#ifndef RUVPOSD_DESKTOP_H
#define RUVPOSD_DESKTOP_H

#include <string>

namespace ruvposd {

// Whether a desktop is there to open a browser on: always on Windows; on
// Linux when DISPLAY or WAYLAND_DISPLAY is set.
bool desktopPresent();

// Opens `url` in the desktop's browser, never through a shell: on Windows
// ShellExecuteW; on Linux xdg-open, given a page of the user's alone that
// leads to `url`, so that the link's token is on no command line; that
// page is removed once the opener has ended or 10 s have passed. False when
// the opener could not be started.
bool openInBrowser(const std::string& url);

} // namespace ruvposd

#endif
