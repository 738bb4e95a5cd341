/*
 * Support for the codec tests: hex text to bytes and back, framing of payloads, snapshots of a
 * message, and checks of frames and setters. Parse tests send a payload through frameOf and read
 * the outcome through snapshotOf, while expectFrame takes a finished frame apart and recomputes
 * its check byte with checkByteOf. The two expect functions report through GoogleTest assertions,
 * so they have to run inside a test.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace codectest {

std::string bytes(std::string_view hex) {
    std::string data;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // Two digits are taken at a time, so "02 31" and "0231" give the same bytes. std::stoi
        // throws when the text is not hex.
        data.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return data;
}

std::string hexOf(const std::string& data) {
    std::string hex;
    for (const char byte : data) {
        char digits[4];
        // Where char is signed, E0 without the cast would widen to FFFFFFE0 and be cut to "FFF" by
        // the buffer size.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        if (!hex.empty()) {
            hex += ' ';
        }
        hex += digits;
    }
    return hex;
}

char checkByteOf(const std::string& payload) {
    // Starting from 03 counts the closing ETX in; STX stays out. For "01" the result is 03 xor 30
    // xor 31 = 02.
    unsigned check = 0x03;
    for (const char byte : payload) {
        check ^= static_cast<unsigned char>(byte);
    }
    return static_cast<char>(check);
}

std::string frameOf(const std::string& payload) {
    return '\x02' + payload + '\x03' + checkByteOf(payload);
}

bool Snapshot::operator==(const Snapshot& other) const {
    return messageType == other.messageType && ecrNumber == other.ecrNumber &&
           operationCode == other.operationCode && fields == other.fields;
}

Snapshot snapshotOf(const ruvpos::Packeting& message) {
    // The getters must stand in the order that ruvpos::indexOf numbers the fields, because
    // Snapshot::operator[] finds entries by that index. A swapped pair would file values under the
    // wrong field.
    return {message.getMessageType(),
            message.getEcrNumber(),
            message.getOperationCode(),
            {message.getTerminalId(), message.getBookkeepingPeriod(),
             message.getAuthorizationCode(), message.getRetrievalReferenceNumber(),
             message.getAMount(), message.getCashback(), message.getLoyaltyPremium(),
             message.getLoyaltyScheme(), message.getCardholderId(), message.getCurrencyCode(),
             message.getOperatorNumber(), message.getAbortMessage()}};
}

void PrintTo(const Snapshot& snapshot, std::ostream* out) {
    *out << "{type " << hexOf(std::string(1, snapshot.messageType)) << ", ecr \""
         << snapshot.ecrNumber << "\", operation " << hexOf(std::string(1, snapshot.operationCode))
         << ", entries";
    for (const std::string& entry : snapshot.fields) {
        *out << " \"" << entry << '"';
    }
    *out << '}';
}

void expectFrame(const std::string& frame, std::size_t frameLength,
                 const std::vector<Placed>& payload) {
    // A wrong length has to end the function here, since the lines below index by frameLength. It
    // counts STX, ETX and the check byte, so a frame of 8 has a payload of 5.
    ASSERT_EQ(frame.size(), frameLength) << hexOf(frame);
    EXPECT_EQ(frame.front(), '\x02');
    EXPECT_EQ(frame[frameLength - 2], '\x03');
    EXPECT_EQ(hexOf(std::string(1, frame.back())),
              hexOf(std::string(1, checkByteOf(frame.substr(1, frameLength - 3)))));
    std::size_t covered = 0;
    for (const Placed& placed : payload) {
        // The expected texts must tile the payload, so that every byte is checked.
        ASSERT_EQ(placed.offset, covered) << "gap or overlap in the expected layout";
        EXPECT_EQ(frame.substr(1 + placed.offset, placed.text.size()), placed.text)
            << "at payload offset " << placed.offset;
        covered += placed.text.size();
    }
    EXPECT_EQ(covered, frameLength - 3) << "expected layout does not cover the payload";
}

// Widths must be at least 1, as one is subtracted. The good value is made of '7' and the bad ones
// of '8', so even a partly stored bad value shows.
void expectSettersRefuseWrongWidths(const std::vector<SetterCase>& cases) {
    for (const SetterCase& setter : cases) {
        SCOPED_TRACE(setter.name);
        const std::string good(setter.width, '7');
        for (const std::string& bad :
             {std::string(setter.width - 1, '8'), std::string(setter.width + 1, '8')}) {
            const auto [error, entry] = setter.run(good, bad);
            EXPECT_EQ(error, setter.refusal) << "value of " << bad.size() << " characters";
            EXPECT_EQ(entry, good) << "a refused value must leave the entry as it was";
        }
    }
}

} // namespace codectest
