// The technician's page, built into the program: each file under /ui/ with
// its content type and a strong ETag (its SHA-256), so that the page works
// with no network and nothing on disk to tamper with.
#ifndef RUVPOSD_UIFILES_H
#define RUVPOSD_UIFILES_H

#include <string_view>

namespace ruvposd {

struct UiFile {
    std::string_view path;        // "/ui/app.js"; the page itself is "/ui/"
    std::string_view contentType; // "text/javascript; charset=utf-8"
    std::string_view etag;        // "\"sha256-hex\""
    std::string_view body;
};

// The file served at `path`, or nullptr. "/ui" and "/ui/" are the page.
const UiFile* uiFile(std::string_view path);

} // namespace ruvposd

#endif
