#include "DialogueTrace.h"

#include "TraceFile.h"

namespace ruvpos {
namespace {

// A dialogue has about a dozen reads and writes.
constexpr std::size_t usualChunks = 16;

} // namespace

void DialogueTrace::begin(const std::string& portName) noexcept {
    on = false;
    chunks.clear();
    try {
        path = traceFilePath();
        if (path.empty()) {
            return;
        }
        heading = "# " + traceTimestamp() + ", dialogue on " + printable(portName) + "\n";
        chunks.reserve(usualChunks);
        start = LineDecoder::Clock::now();
        on = true;
    } catch (const std::exception&) {
        // Without memory for it, the dialogue goes untraced.
    }
}

void DialogueTrace::note(LineSide from, const char* bytes, std::size_t count) noexcept {
    if (!on || count == 0) {
        return;
    }
    try {
        chunks.push_back({from, LineDecoder::Clock::now(), std::string(bytes, count)});
    } catch (const std::exception&) {
        on = false;
    }
}

void DialogueTrace::end() noexcept {
    if (!on) {
        return;
    }
    on = false;
    try {
        LineDecoder decoder(start);
        for (const Chunk& chunk : chunks) {
            decoder.add(chunk.from, chunk.time, chunk.bytes);
        }
        decoder.flush();
        if (!chunks.empty()) {
            appendToTraceFile(path, heading + decoder.text());
        }
    } catch (const std::exception&) {
        // A trace that cannot be made is dropped; the dialogue's outcome
        // stays what it was.
    }
    chunks.clear();
}

} // namespace ruvpos
