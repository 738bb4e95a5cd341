#ifndef RUVPOS_DIALOGUE_FUNCTIONS_H
#define RUVPOS_DIALOGUE_FUNCTIONS_H

#include "AuthorisationMessages.h"
#include "DialogueTrace.h"
#include "MessageShapes.h"
#include "PeriodClosingMessages.h"

#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace ruvpos {

// How long the library waits, after writing its request for approval, for
// the first byte of the terminal's answer. Without one the operation fails
// with the text of response code 98 ("no POS terminal found"). This is the
// only bounded wait: once the terminal has answered, its own time-outs end a
// dialogue.
constexpr std::chrono::milliseconds firstAnswerLimit{5000};

// The one object through which the library talks to the terminal. It keeps
// what initlibrary was given, the serial port while an operation runs, and
// the terminal's last reply of each type.
//
// Every operation opens the port, runs its exchange steps and closes the port
// again, so between two calls of the host no device is held open. All I/O is
// blocking on the calling thread; only the wait for the terminal's first
// answer is bounded (firstAnswerLimit).
class Functions {
  public:
    Functions(std::string portName, std::string ecrText, std::string operatorText);
    ~Functions();
    Functions(const Functions&) = delete;
    Functions& operator=(const Functions&) = delete;

    // Opens the device exclusively and sets 1200 baud, 7 data bits, even
    // parity, 2 stop bits; nothing else. On POSIX a device that another
    // program holds (flock or the tty's exclusive mark) is refused before
    // anything of it is changed; otherwise the tty is marked exclusive and
    // put in raw mode first. Input already waiting on the line is discarded.
    // Any failure is reported with one Bulgarian text and leaves no device
    // open.
    void openPort();
    // Waits until everything written has left, then closes the device and
    // releases the port object. A failed close still leaves the device
    // closed, so a second call only releases the object.
    void closePort();

    // The reply store: copies of the last reply of each type.
    Authorisation5 getAuthorisation5() const { return reply5; }
    Authorisation7 getAuthorisation7() const { return reply7; }
    Authorisation9 getAuthorisation9() const { return reply9; }
    AuthorisationB getAuthorisationB() const { return replyB; }
    AuthorisationD getAuthorisationD() const { return replyD; }
    AuthorisationF getAuthorisationF() const { return replyF; }
    AuthorisationH getAuthorisationH() const { return replyH; }
    ClosePeriodResponseJ getClosePeriodResponseJ() const { return replyJ; }

    const std::string& getPortName() const { return portName; }
    const std::string& getEcrText() const { return ecrText; }
    const std::string& getOperatorText() const { return operatorText; }

    // The field trace of the dialogues on this object (RUVPOS_TRACE).
    DialogueTrace& trace() { return dialogueTrace; }

    // Link layer.
    void sendAck();
    [[noreturn]] void throwNak(const std::string& nakText);
    // Writes the frame and reads the terminal's one-byte answer. With
    // `bounded`, no byte within firstAnswerLimit fails with the text of
    // response code 98.
    void sendAndConfirm(const std::string& frame, const std::string& nakText, bool bounded = false);
    void receiveFrame(char expectedType, ReadPlan plan, Packeting& target, bool acknowledge);
    [[noreturn]] void receiveAbort(const std::string& head);

    // Exchange steps, one message of the dialogue each.
    void requestApproval();
    void receiveAscAmount();
    void sendAmount4(char operationCode, const std::string& amount);
    void sendAmount6(char operationCode, const std::string& amount, const std::string& cashback);
    void sendAmount8(const std::string& amount, const std::string& loyaltyPremium,
                     const std::string& loyaltyScheme);
    void sendAmountA(const std::string& amount, const std::string& cashback,
                     const std::string& loyaltyPremium, const std::string& loyaltyScheme);
    void sendAmountC(const std::string& loyaltyPremium, const std::string& loyaltyScheme);
    void sendAmountE(const std::string& loyaltyPremium, const std::string& loyaltyScheme);
    void sendAmountG(const std::string& amount, const std::string& loyaltyScheme);
    void receiveAuthorisation5();
    void receiveAuthorisation7();
    void receiveAuthorisation9();
    void receiveAuthorisationB();
    void receiveAuthorisationD();
    void receiveAuthorisationF();
    void receiveAuthorisationH();
    void closePeriod();
    void receiveClosePeriodResponse();

  private:
    // Reads the one byte of an answer; false when none came within
    // firstAnswerLimit.
    bool readAnswerWithin(char& answer);
    // Clears the tty's exclusive mark if this open set it.
    void releasePort() noexcept;
    // Closes a port still open, its mark cleared first, and releases the
    // port object.
    void discardPort() noexcept;
    void discardWaitingInput();
    void drainOutput() noexcept;

    // Reads exactly `count` bytes into the receive buffer and appends them.
    void readInto(char* buffer, std::size_t count, std::string& frame);
    // Writes all of `bytes`, and reads exactly `count` bytes; both note what
    // passed in the trace, also when the line fails part way.
    void writeLine(const char* bytes, std::size_t count);
    void readLine(char* buffer, std::size_t count);

    Authorisation5 reply5;
    Authorisation7 reply7;
    Authorisation9 reply9;
    AuthorisationB replyB;
    AuthorisationD replyD;
    AuthorisationF replyF;
    AuthorisationH replyH;
    ClosePeriodResponseJ replyJ;

    std::string portName;
    std::string ecrText;
    std::string operatorText;
    asio::io_context ioContext;
    std::unique_ptr<asio::serial_port> port;
    // The open of `port` marked the tty exclusive (POSIX).
    bool markedExclusive = false;
    DialogueTrace dialogueTrace;
};

} // namespace ruvpos

#endif
