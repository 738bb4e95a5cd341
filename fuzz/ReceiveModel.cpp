#include "ReceiveModel.h"

#include "ruvsim/frame.hpp"

namespace {

// STX and the type, read before a frame's type is known.
constexpr std::size_t head = 2;
constexpr std::size_t amountRequestLength = 6;
constexpr std::size_t abortLength = 8;
constexpr std::size_t countDigits = 2;
// ETX and the check byte after the card-holder characters.
constexpr std::size_t countedTail = 2;

} // namespace

std::vector<ReceiveOutcome> possibleOutcomes(const ReceiveDialogue& dialogue,
                                             const std::string& line) {
    const std::string ack(1, ruvsim::ack);
    const std::string approval = ruvsim::encodeFrame("101");
    const std::string request = approval + ack + ruvsim::encodeFrame(dialogue.requestPayload);

    // The answer to the request for approval.
    std::size_t at = 0;
    if (line[at++] != ruvsim::ack) {
        return {{false, at, approval}};
    }
    // The amount request, or an abort read in its place and acknowledged
    // when its parse accepts it.
    if (line[at + 1] != '3') {
        at += abortLength;
        return {{false, at, approval}, {false, at, approval + ack}};
    }
    at += amountRequestLength;
    std::vector<ReceiveOutcome> outcomes = {{false, at, approval}};
    // The answer to the amount message or closing request.
    if (line[at++] != ruvsim::ack) {
        outcomes.push_back({false, at, request});
        return outcomes;
    }
    if (line[at + 1] != dialogue.reply) {
        at += abortLength;
        outcomes.push_back({false, at, request});
        outcomes.push_back({false, at, request + ack});
        return outcomes;
    }
    at += head + dialogue.replyRest;
    if (dialogue.reply != 'J') {
        const int count = ruvsim::readCount(line.substr(at, countDigits));
        at += countDigits;
        // A negative count never occurs in a good reply; nothing more is read.
        if (count >= 0) {
            at += static_cast<std::size_t>(count) + countedTail;
        }
    }
    outcomes.push_back({false, at, request});
    // The closing reply is the one frame the library does not acknowledge.
    outcomes.push_back({true, at, dialogue.reply == 'J' ? request : request + ack});
    return outcomes;
}
