#include "Functions.h"

#include "Frame.h"
#include "LibraryError.h"
#include "OpeningMessages.h"
#include "Validators.h"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>

namespace ruvpos {
namespace {

// Every read of one receive lands at the start of this buffer; no read asks
// for more than it holds.
constexpr std::size_t receiveBufferSize = 255;
using ReceiveBuffer = std::array<char, receiveBufferSize>;

// The terminal's abort message is 8 bytes: STX, type, ECR number, code, ETX
// and check byte. Two of them are read before the type is known.
constexpr std::size_t abortRest = 6;

} // namespace

void Functions::readInto(char* buffer, std::size_t count, std::string& frame) {
    asio::read(*port, asio::buffer(buffer, count));
    frame.append(buffer, count);
}

void Functions::sendAck() {
    const char ack = ACK;
    asio::write(*port, asio::buffer(&ack, 1));
}

void Functions::throwNak(const std::string& nakText) {
    throw LibraryError("class Functions *: " + nakText);
}

void Functions::sendAndConfirm(const std::string& frame, const std::string& nakText) {
    asio::write(*port, asio::buffer(frame));
    char answer = 0;
    asio::read(*port, asio::buffer(&answer, 1));
    // Anything but ACK is a refusal; what else the terminal sent stays
    // unread until the port is closed.
    if (answer != ACK) {
        throwNak(nakText);
    }
}

void Functions::receiveFrame(char expectedType, ReadPlan plan, Packeting& target,
                             bool acknowledge) {
    ReceiveBuffer buffer{};
    std::string frame;
    // The first byte is normally STX and is not looked at.
    readInto(buffer.data(), 2, frame);
    if (frame[1] != expectedType) {
        receiveAbort(frame);
    }
    readInto(buffer.data(), plan.fixed, frame);
    if (plan.shape == ReadPlan::Shape::Counted) {
        readInto(buffer.data(), 2, frame);
        const long count = readDecimal(std::string_view(frame).substr(frame.size() - 2));
        // A negative count never occurs in a well-formed reply: nothing more
        // is read and the parse refuses the card-holder field.
        if (count >= 0) {
            readInto(buffer.data(), static_cast<std::size_t>(count) + 2, frame);
        }
    }
    target.parse(frame);
    if (acknowledge) {
        sendAck();
    }
}

void Functions::receiveAbort(const std::string& head) {
    ReceiveBuffer buffer{};
    std::string frame = head;
    readInto(buffer.data(), abortRest, frame);
    // Whatever type came in place of the expected one is read as an abort.
    AbortMessage2 abort;
    abort.parse(frame);
    sendAck();
    throw LibraryError(abort.getResponseText());
}

} // namespace ruvpos
