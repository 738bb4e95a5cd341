#include "Desktop.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ruvposd {
namespace {

// How long the browser has to read the page that leads it to the link.
constexpr std::chrono::seconds readingTime{10};

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A page of the user's alone, in a directory of its own, that sends the
// browser on to `url`.
bool writeLeadingPage(const std::string& file, const std::string& url) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string link = escaped(url);
    const std::string page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" "
        "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
        link + "\"><title>ruvposd</title><a href=\"" + link + "\">ruvposd</a>\n";
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    return ::close(fd) == 0 && written;
}

// The opener's own end, or the reading time, whichever comes first; an
// opener that runs on is left to the system, which reaps it once this
// process ends.
void awaitOpener(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + readingTime;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

bool desktopPresent() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// The link carries the token, and a program's arguments are anyone's to
// read on this machine (ps, /proc/PID/cmdline): the opener and the browser
// are given only the name of a page that leads there, which is removed
// once the browser has had the time to read it.
bool openInBrowser(const std::string& url) {
    const char* base = std::getenv("TMPDIR");
    std::string directory =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/ruvposd-ui-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr)
        return false;
    const std::string file = directory + "/open.html";
    bool opened = false;
    if (writeLeadingPage(file, url)) {
        char opener[] = "xdg-open";
        std::string page = "file://" + file;
        char* const arguments[] = {opener, page.data(), nullptr};
        pid_t child = 0;
        opened = ::posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ) == 0;
        if (opened)
            awaitOpener(child);
    }
    ::unlink(file.c_str());
    ::rmdir(directory.c_str());
    return opened;
}

} // namespace ruvposd
