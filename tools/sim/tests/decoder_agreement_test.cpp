// The simulator's trace held against the library's own decoder on the same
// bytes, at the edges of the decoding: the two are written apart from each
// other, from the same rule, so that each checks the other. Both must show
// every case line for line alike, and neither a run of 7 digits of the card
// number.
#include "LineDecoder.h"
#include "ruvsim/frame.hpp"
#include "ruvsim/trace.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ruvsim::test {
namespace {

using ruvpos::LineDecoder;
using ruvpos::LineSide;

constexpr LineSide ecr = LineSide::Library;
constexpr LineSide pos = LineSide::Terminal;

struct Piece {
    LineSide from;
    // The bytes may include NUL and need not be one frame: a piece can be a bare ACK, part of a
    // frame, or a frame with more behind it.
    std::string bytes;
};

struct Case {
    const char* name;
    // Kept in line order; each piece reaches a decoder in one add() call, so where a frame is
    // split is part of the case.
    std::vector<Piece> pieces;
};

// No run of 7 of these digits occurs in the other fields of the cases, so a run found in a trace
// points to the card number.
const std::string card = "4975318642097531";
const std::string ackByte(1, ack);
// An authorisation reply's payload up to its card-holder count.
const std::string head5 = "5011"
                          "12345678"
                          "000001"
                          "A1B2C3"
                          "000000000000001"
                          "000000001500";
const std::string amount = encodeFrame("4011000000001500"
                                       "9780001");

// Works on a frame already encoded, so the check byte stays that of the bytes before the
// insertion. Counted from the STX at 0, the card number after head5 and its count fills 54 to 69:
// a byte put in at 67 has 13 of its digits before it, one at 60 has 6, and one at 11 falls inside
// the 12345678 field.
std::string inserted(std::string bytes, std::size_t at, char byte) {
    return bytes.insert(at, 1, byte);
}

const std::vector<Case>& cases() {
    // Built at the first call, when the strings above, initialised at start-up in the order they
    // stand, are ready.
    static const std::vector<Case> all = {
        // The edges of the decoder.
        {"type 0x00", {{pos, std::string("\x02\x00", 2) + "0117\x03" + std::string(1, '\0')}}},
        {"types ' ', '!' and '~'",
         {{pos, encodeFrame(" 0117")}, {pos, encodeFrame("!0117")}, {pos, encodeFrame("~0117")}}},
        {"unknown types with 1 and 2 byte payloads",
         {{pos, encodeFrame("X")}, {pos, encodeFrame("Y1")}}},
        {"unknown type alone", {{pos, encodeFrame("Q")}}},
        {"card-holder count 01",
         {{ecr, amount}, {pos, ackByte}, {pos, encodeFrame(head5 + "015")}}},
        {"'~' inside a field",
         {{ecr, amount},
          {pos, ackByte},
          {pos,
           encodeFrame("50111234~678000001A1B2C3000000000000001000000001500" + ("16" + card))}}},
        // The framing faults.
        {"stray first byte",
         {{ecr, encodeFrame("101")},
          {pos, ackByte},
          {pos, encodeFrame("301")},
          {ecr, ackByte},
          {ecr, amount},
          {pos, ackByte},
          {pos, "\x7F" + encodeFrame(head5 + "16" + card).substr(1)},
          {ecr, ackByte}}},
        {"digit as the first byte",
         {{ecr, amount}, {pos, ackByte}, {pos, "4" + encodeFrame(head5 + "16" + card).substr(1)}}},
        {"ETX inside the card number",
         {{ecr, amount},
          {pos, ackByte},
          {pos, inserted(encodeFrame(head5 + "16" + card), 67, etx)}}},
        {"STX inside the card number",
         {{ecr, amount},
          {pos, ackByte},
          {pos, inserted(encodeFrame(head5 + "16" + card), 60, stx)}}},
        {"ETX inside a field",
         {{ecr, amount},
          {pos, ackByte},
          {pos, inserted(encodeFrame(head5 + "16" + card), 11, etx)}}},
        {"bytes after the check byte",
         {{ecr, encodeFrame("101")}, {pos, ackByte}, {pos, encodeFrame("301") + "4Z"}}},
        {"a count shorter than the number",
         {{ecr, amount}, {pos, ackByte}, {pos, encodeFrame(head5 + "04" + card)}}},
        {"a reply cut short in the card number",
         {{ecr, amount}, {pos, ackByte}, {pos, encodeFrame(head5 + "16" + card).substr(0, 60)}}},
        {"a field short, the number slides into the amount",
         {{ecr, amount},
          {pos, ackByte},
          {pos, encodeFrame("501112345678000001A1B2C3000000000000001"
                            "00" +
                            ("16" + card))}}},
        {"another type where the reply is owed",
         {{ecr, amount},
          {pos, ackByte},
          {pos, encodeFrame("701" + head5.substr(3) + "16" + card)}}},
        {"the answer is no ACK", {{ecr, encodeFrame("101")}, {pos, encodeFrame("301") + "12"}}},
        {"a request while the reply passes",
         {{ecr, amount},
          {pos, ackByte},
          {pos, encodeFrame(head5 + "16" + card).substr(0, 30)},
          {ecr, encodeFrame("101")},
          {pos, encodeFrame(head5 + "16" + card).substr(30)},
          {pos, ackByte},
          {pos, encodeFrame("301")}}},
        {"digits outside any frame", {{pos, card.substr(0, 7) + " x"}, {ecr, "0"}}},
    };
    return all;
}

// Piece 0 comes 1 ms after the start time given to both decoders, piece 1 after 2 ms. Sharing
// these fixed times keeps the clock from making the two texts differ.
Clock::time_point at(std::size_t piece) {
    return Clock::time_point{} + std::chrono::milliseconds(piece + 1);
}

std::string libraryTrace(const Case& c) {
    LineDecoder decoder(Clock::time_point{});
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
        decoder.add(c.pieces[i].from, at(i), c.pieces[i].bytes);
    // A case may end inside a frame, such as the reply cut to 60 of its 72 bytes, so the input is
    // closed off before the text is read.
    decoder.flush();
    return decoder.text();
}

std::string simulatorTrace(const Case& c) {
    std::string text;
    // The callback holds a reference to text, which is declared first and so outlives the tracer.
    Tracer tracer(Clock::time_point{}, false,
                  [&](const std::string& line) { text += line + "\n"; });
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
        tracer.add(
            {c.pieces[i].from == ecr ? Side::Library : Side::Terminal, at(i), c.pieces[i].bytes});
    tracer.flush();
    return text;
}

bool holdsCardDigits(const std::string& text) {
    // Tries the ten windows of the 16 digits, starting at 0 to 9. A mask that leaves just the last
    // four digits in view passes.
    for (std::size_t at = 0; at + 7 <= card.size(); ++at)
        if (text.find(card.substr(at, 7)) != std::string::npos)
            return true;
    return false;
}

TEST(DecoderAgreement, TheSimulatorsTraceShowsTheLineAsTheLibrarysDecoderDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string library = libraryTrace(c);
        // Two empty traces would be equal and free of digits, so an empty one has to fail here.
        EXPECT_NE(library, "");
        EXPECT_EQ(simulatorTrace(c), library);
        // Only the library's text is searched; the equality above carries the result over to the
        // simulator's.
        EXPECT_FALSE(holdsCardDigits(library)) << library;
    }
}

} // namespace
} // namespace ruvsim::test
