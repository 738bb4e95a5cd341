#include "Functions.h"

#include "DialogueObserver.h"
#include "Frame.h"
#include "LibraryError.h"
#include "OpeningMessages.h"
#include "Validators.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/system_error.hpp>
#include <asio/write.hpp>

#include <array>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace ruvpos {
namespace {

// Every read of one receive lands at the start of this buffer; no read asks
// for more than it holds.
constexpr std::size_t receiveBufferSize = 255;
using ReceiveBuffer = std::array<char, receiveBufferSize>;

} // namespace

// The bytes that passed go to the trace before a failure is raised, with
// the text that Asio's own throwing read and write give it.
void Functions::writeLine(const char* bytes, std::size_t count) {
    asio::error_code failure;
    const std::size_t wrote = asio::write(*port, asio::buffer(bytes, count), failure);
    dialogueTrace.note(LineSide::Library, bytes, wrote);
    if (failure) {
        throw asio::system_error(failure, "write");
    }
}

void Functions::readLine(char* buffer, std::size_t count) {
    asio::error_code failure;
    const std::size_t got = asio::read(*port, asio::buffer(buffer, count), failure);
    dialogueTrace.note(LineSide::Terminal, buffer, got);
    if (failure) {
        throw asio::system_error(failure, "read");
    }
}

void Functions::readInto(char* buffer, std::size_t count, std::string& frame) {
    readLine(buffer, count);
    frame.append(buffer, count);
}

void Functions::sendAck() {
    const char ack = ACK;
    writeLine(&ack, 1);
}

void Functions::throwNak(const std::string& nakText) {
    throw LibraryError("class Functions *: " + nakText);
}

#if !defined(_WIN32)
namespace {

// Whether `fd` has something to read (a byte, a hang-up or an error) before
// `deadline`. A signal that interrupts the wait neither ends it nor restarts
// it: the next poll waits only for what is left. A poll that fails for any
// other reason is a failure of the port, reported as a read's.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw asio::system_error(asio::error_code(errno, asio::error::get_system_category()),
                                     "read");
        }
    }
}

} // namespace
#endif

bool Functions::readAnswerWithin(char& answer) {
#if !defined(_WIN32)
    // The port stays in blocking use: a poll before the read bounds only
    // this wait. A hang-up or an error ends the poll too, and the read then
    // reports it as any other read does.
    if (!readableBefore(port->native_handle(),
                        std::chrono::steady_clock::now() + firstAnswerLimit)) {
        return false;
    }
    readLine(&answer, 1);
    return true;
#else
    // A total time-out on the port for this one read, the port's own
    // time-outs restored after it. A read that times out returns no byte.
    const HANDLE handle = port->native_handle();
    const auto lastError = [] {
        return asio::error_code(static_cast<int>(::GetLastError()),
                                asio::error::get_system_category());
    };
    COMMTIMEOUTS saved{};
    if (!::GetCommTimeouts(handle, &saved)) {
        throw asio::system_error(lastError(), "read");
    }
    COMMTIMEOUTS bounded = saved;
    bounded.ReadTotalTimeoutMultiplier = 0;
    bounded.ReadTotalTimeoutConstant = static_cast<DWORD>(firstAnswerLimit.count());
    if (!::SetCommTimeouts(handle, &bounded)) {
        throw asio::system_error(lastError(), "read");
    }
    asio::error_code failure;
    std::size_t got = port->read_some(asio::buffer(&answer, 1), failure);
    // Windows completes a read that timed out with no byte; Wine reports
    // the time-out as the read's error.
    const int code = failure.value();
    if (failure.category() == asio::error::get_system_category() &&
        (code == WAIT_TIMEOUT || code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT)) {
        failure.clear();
        got = 0;
    }
    if (!::SetCommTimeouts(handle, &saved) && !failure) {
        failure = lastError();
    }
    if (failure) {
        throw asio::system_error(failure, "read");
    }
    dialogueTrace.note(LineSide::Terminal, &answer, got);
    return got == 1;
#endif
}

void Functions::sendAndConfirm(const std::string& frame, const std::string& nakText, bool bounded) {
    DialogueObserver* const observer = dialogueObserver();
    // Every message the library writes starts with STX and its type.
    const char type = frame.size() > 1 ? frame[1] : '\0';
    if (observer != nullptr) {
        observer->writing(type);
    }
    writeLine(frame.data(), frame.size());
    char answer = 0;
    if (!bounded) {
        readLine(&answer, 1);
    } else if (!readAnswerWithin(answer)) {
        // Nothing has been sent that could move money.
        throw LibraryError(responseText(noTerminalCode));
    }
    // Anything but ACK is a refusal; what else the terminal sent stays
    // unread until the port is closed.
    if (answer != ACK) {
        throwNak(nakText);
    }
    if (observer != nullptr) {
        observer->acknowledged(type);
    }
}

void Functions::receiveFrame(char expectedType, ReadPlan plan, Packeting& target,
                             bool acknowledge) {
    ReceiveBuffer buffer{};
    std::string frame;
    // The first byte is the frame's start whatever its value: it is taken
    // as STX, so that the parse sees every field in its place.
    readInto(buffer.data(), 2, frame);
    frame[0] = STX;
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
    if (DialogueObserver* const observer = dialogueObserver()) {
        observer->received(expectedType);
    }
    if (acknowledge) {
        sendAck();
    }
}

void Functions::receiveAbort(const std::string& head) {
    ReceiveBuffer buffer{};
    std::string frame = head;
    // The abort message's plan: its ECR number, code, ETX and check byte.
    readInto(buffer.data(), readPlanOf(abortShape()).fixed, frame);
    // Whatever type came in place of the expected one is read as an abort.
    AbortMessage2 abort;
    abort.parse(frame);
    sendAck();
    throw LibraryError(abort.getResponseText());
}

} // namespace ruvpos
