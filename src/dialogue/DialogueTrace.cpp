#include "DialogueTrace.h"

#include "DialogueObserver.h"
#include "TraceFile.h"

namespace ruvpos {
namespace {

// A dialogue has about a dozen reads and writes.
constexpr std::size_t usualChunks = 16;

// In place of the lines of a dialogue in which no byte passed: the port did
// not open, or took nothing. The technician still sees when the register
// tried and on which port.
constexpr char noByteLine[] = "    no byte passed on the line\n";

} // namespace

void DialogueTrace::begin(const std::string& portName) noexcept {
    on = false;
    chunks.clear();
    try {
        path = traceFilePath();
        // A process that observes its dialogues (the payment service's
        // worker) gets each one decoded, file or no file.
        observed = dialogueObserver() != nullptr;
        if (path.empty() && !observed) {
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
        const std::string lines = chunks.empty() ? noByteLine : decoder.text();
        if (DialogueObserver* const observer = observed ? dialogueObserver() : nullptr) {
            observer->traced(lines);
        }
        if (!path.empty()) {
            appendToTraceFile(path, heading + lines);
        }
    } catch (const std::exception&) {
        // A trace that cannot be made is dropped; the dialogue's outcome
        // stays what it was.
    }
    chunks.clear();
}

} // namespace ruvpos
