// What the simulated terminal answers in one dialogue, and what it saw.
#ifndef RUVSIM_DIALOGUE_HPP
#define RUVSIM_DIALOGUE_HPP

#include "ruvsim/fault.hpp"
#include "ruvsim/frame.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ruvsim {

// The fields of the terminal's replies. Each must have its width; wrong
// widths are faults (Fault::fieldText), so that they show in the record.
struct Reply {
    std::string terminalId = "12345678";                      // 8
    std::string bookkeepingPeriod = "000001";                 // 6
    std::string authorizationCode = "A1B2C3";                 // 6
    std::string retrievalReferenceNumber = "000000000000001"; // 15
    // The card-holder characters; the reply writes their 2-digit count
    // in front, so at most 99.
    std::string cardholder = "************1234";
    // Unset: echo what the library sent.
    std::optional<std::string> ecrNumber;      // 2, in '3', the reply and aborts
    std::optional<std::string> amount;         // 12
    std::optional<std::string> cashback;       // 12
    std::optional<std::string> loyaltyPremium; // 12
};

// Everything the terminal does differently in one dialogue.
struct Plan {
    Reply reply;
    std::vector<Fault> faults;
};

// The record of one dialogue: from the library's request for approval to
// the next one, or to a sync() or stop(), or to the library closing its port
// (Options::dropInputOnClose).
struct Dialogue {
    std::string received;              // every byte from the library, in order
    std::string sent;                  // every byte the terminal wrote, in order
    std::vector<Frame> frames;         // both directions, in the order they passed
    std::string acks;                  // what the library sent where its ACK was due
    std::vector<std::string> problems; // what the library did wrong
    std::vector<Fault> faults;         // the faults that fired, in order
    // The terminal played its side to the regular end: the reply sent and,
    // except after 'J', acknowledged.
    bool complete = false;
};

} // namespace ruvsim

#endif
