/*
 * Puts together the message about an interrupted dialogue and writes it straight to file
 * descriptors 1 and 2. Both versions share one sentence, so people and scripts are told the same
 * cause.
 */
#include "InterruptNotice.h"

#include "Output.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ruvcli {
namespace {

void writeAll(int fd, const std::string& text) noexcept {
    const char* data = text.data();
    std::size_t left = text.size();
    // A write may take only part of the text; the loop then goes on from the first byte not yet
    // taken.
    while (left > 0) {
#if defined(_WIN32)
        const int n = _write(fd, data, static_cast<unsigned>(left));
#else
        const auto n = ::write(fd, data, left);
#endif
        // An error or a count of 0 ends the attempt silently, as repeating a write that makes no
        // progress could loop forever.
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

InterruptNotice composeNotice(const char* function, const std::string& port, bool json,
                              const char* signal) {
    const std::string what =
        std::string("interrupted by ") + signal + " during " + function + " on " + port;
    InterruptNotice notice;
    notice.toPeople = "ruvpos: " + shown(what) +
                      ": the terminal may still be in the dialogue. Finish or cancel it on the "
                      "terminal, and look at its last transaction before running the operation "
                      "again.\n";
    if (json)
        notice.toScripts =
            "{\"function\": " + jsonString(function) +
            ", \"ok\": false, \"interrupted\": true, \"signal\": " + jsonString(signal) +
            ", \"error\": " + jsonString(what) + "}\n";
    return notice;
}

void writeNotice(const InterruptNotice& notice) noexcept {
    // Without JSON this text is empty and no write is made.
    writeAll(1, notice.toScripts);
    writeAll(2, notice.toPeople);
}

} // namespace ruvcli
