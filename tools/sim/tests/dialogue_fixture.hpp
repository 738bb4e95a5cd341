// A terminal on a pty with a hand-written library end, and the frames of a
// type '4' payment for ECR 01 and operator 0001.
#ifndef RUVSIM_TESTS_DIALOGUE_FIXTURE_HPP
#define RUVSIM_TESTS_DIALOGUE_FIXTURE_HPP

#include "client.hpp"
#include "ruvsim/pty.hpp"
#include "ruvsim/terminal.hpp"

#include <gtest/gtest.h>
#include <string>

namespace ruvsim::test {

inline const std::string ackByte(1, ack);
inline const std::string approval = bytes("02 31 30 31 03 33");
inline const std::string amountRequest = bytes("02 33 30 31 03 31");
// Operation code '1', amount 000000001500, currency 978, operator 0001.
inline const std::string amount4 = bytes("02 34 30 31 31 30 30 30 30 30 30 30 30 31 35 30 30 "
                                         "39 37 38 30 30 30 31 03 34");
// The reply fields of the fixture's terminal, as they follow the head.
inline const std::string replyFields = "12345678"
                                       "000042"
                                       "A1B2C3"
                                       "123456789012345";
inline const std::string cardholderField = "04"
                                           "1234";
inline const std::string reply5Payload = "5011" + replyFields + "000000001500" + cardholderField;

inline std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts)
        all += text + "\n";
    return all;
}

inline std::string types(const Dialogue& dialogue) {
    std::string text;
    for (const auto& frame : dialogue.frames)
        text += frame.type;
    return text;
}

inline Options fixtureOptions() {
    Options options;
    Reply& reply = options.defaults.reply;
    reply.terminalId = "12345678";
    reply.bookkeepingPeriod = "000042";
    reply.authorizationCode = "A1B2C3";
    reply.retrievalReferenceNumber = "123456789012345";
    reply.cardholder = "1234";
    return options;
}

inline Plan withFault(const Fault& fault) {
    Plan plan = fixtureOptions().defaults;
    plan.faults = {fault};
    return plan;
}

// A payment and a period closing, step by step as the library plays them.
inline void playPaymentAndClosing(Client& library) {
    const std::string answered = ackByte + amountRequest;
    library.send(approval);
    library.receive(answered.size());
    library.send(ackByte + amount4);
    library.receive(1 + encodeFrame(reply5Payload).size());
    library.send(ackByte);
    library.send(approval);
    library.receive(answered.size());
    library.send(ackByte + encodeFrame("I01C0001"));
    library.receive(1 + encodeFrame("J01C" + replyFields).size());
}

class DialogueTest : public ::testing::Test {
  protected:
    void SetUp() override { terminal.start(); }

    Pty pty;
    Terminal terminal{pty, fixtureOptions()};
    Client library{pty.slavePath()};
};

} // namespace ruvsim::test

#endif
