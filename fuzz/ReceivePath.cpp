// The whole receive path on arbitrary bytes from the terminal's side of the
// line. The first input byte picks one of the twelve dialogues; the rest is
// what the terminal sends, written into a pty once the dialogue has opened
// it and followed by filler, so that every dialogue ends: none reads more than 200
// bytes, and the filler alone is longer.
//
// A dialogue either completes or ends with one exception of the
// std::exception family carrying a text. Either way it read exactly as many
// bytes and wrote exactly the bytes that the read plans allow for this line
// (ReceiveModel.h), left the device free for the next open, and kept no
// descriptor.
#include "ReceiveDialogues.h"
#include "ReceiveLine.h"
#include "ReceiveModel.h"

#include "Functions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Longer inputs are cut here; with the filler the line holds well under the
// pty's 4 KiB of input.
constexpr std::size_t longestStream = 1024;
// Refused as an answer and as a frame type: the filler ends a dialogue that
// reaches it soon, yet any byte would do.
constexpr std::size_t fillerLength = 512;
constexpr char filler = '\0';

struct Session {
    ReceiveLine line;
    ruvpos::Functions functions{line.device(), "01", "0001"};
    // A second object opening the same device shows that the first left it
    // free.
    ruvpos::Functions another{line.device(), "01", "0001"};

    Session() {
        // The first open creates the I/O context's own descriptors, which
        // then live as long as the object.
        reopen(functions);
        reopen(another);
    }

    static void reopen(ruvpos::Functions& object) {
        object.openPort();
        object.closePort();
    }
};

Session& session() {
    static Session instance;
    return instance;
}

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Session& s = session();
    const auto& dialogues = receiveDialogues();
    const ReceiveDialogue& dialogue = dialogues[data[0] % dialogues.size()];
    const std::string stream(reinterpret_cast<const char*>(data) + 1,
                             std::min(size - 1, longestStream));
    const std::string sent = stream + std::string(fillerLength, filler);

    const int firstFree = lowestFreeDescriptor();
    s.line.sendAtOpen(sent);
    bool completed = true;
    try {
        dialogue.run(s.functions);
    } catch (const std::exception& failure) {
        completed = false;
        require(failure.what()[0] != '\0');
    }
    const std::size_t read = sent.size() - s.line.unread();
    s.line.discardUnread();
    const std::string written = s.line.written();

    const auto outcomes = possibleOutcomes(dialogue, sent);
    const ReceiveOutcome outcome{completed, read, written};
    require(std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end());
    require(s.line.deviceFree());
    Session::reopen(s.another);
    require(lowestFreeDescriptor() == firstFree);
    return 0;
}
