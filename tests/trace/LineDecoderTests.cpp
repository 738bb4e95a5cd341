/*
 * Feeds pieces of a register-terminal line to the library's LineDecoder and checks the text trace
 * it returns. The tests run their pieces through libraryTrace, which adds them in order, flushes
 * and takes the text. That text is then compared with the trace of ruvsim's own Tracer, compared
 * with lines spelled out through at() and field(), or searched for digits that must not appear.
 * Frames are mostly built with ruvsim's encodeFrame and then cut, altered or given extra bytes.
 * Times are fixed offsets from origin(), so a trace is the same on each run.
 */
#include "LineDecoder.h"
#include "Validators.h"

#include "cardholder_mask.hpp"
#include "ruvsim/frame.hpp"
#include "ruvsim/layout.hpp"
#include "ruvsim/trace.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ruvpos::LineDecoder;
using ruvpos::LineSide;

// Bytes that arrive together from one side. A piece need not be a whole frame: it may hold part of
// one, or an ACK followed by the start of the next.
struct Piece {
    LineSide from;
    // Milliseconds after origin(). A frame spread over pieces is shown at the time of the piece
    // that completes it: a '3' frame begun at 1 ms and ended at 3 ms is expected at 3.0 ms, after
    // a request that passed at 2 ms.
    int atMs;
    std::string bytes;
};

// The start handed to both decoders. Because it is a constant and not the current time, at(812) is
// printed as 812.0 ms in both traces.
LineDecoder::Clock::time_point origin() {
    return LineDecoder::Clock::time_point{} + std::chrono::hours(1);
}

LineDecoder::Clock::time_point at(int ms) {
    return origin() + std::chrono::milliseconds(ms);
}

std::string libraryTrace(const std::vector<Piece>& pieces) {
    LineDecoder decoder(origin());
    for (const Piece& piece : pieces) {
        decoder.add(piece.from, at(piece.atMs), piece.bytes);
    }
    // Must come before text(): a frame that is still waiting for its end is reported only once the
    // decoder knows that no more bytes will follow, and several cases end in such a frame.
    decoder.flush();
    return decoder.text();
}

// The simulator's trace of the same bytes, with card-holder data shown
// whole when `whole`.
std::string simulatorTrace(const std::vector<Piece>& pieces, bool whole = false) {
    std::string text;
    // The tracer hands over lines without their line end, so one is added to match the decoder's
    // text. The lambda writes to `text` by reference, which is why `text` is declared before the
    // tracer.
    ruvsim::Tracer tracer(origin(), whole, [&](const std::string& line) { text += line + "\n"; });
    for (const Piece& piece : pieces) {
        tracer.add(
            {piece.from == LineSide::Library ? ruvsim::Side::Library : ruvsim::Side::Terminal,
             at(piece.atMs), piece.bytes});
    }
    tracer.flush();
    return text;
}

// STX, the payload, ETX and a check byte, which is the XOR of the payload and ETX without STX. For
// "101" that is 31 ^ 30 ^ 31 ^ 03 = 33, and the frame is 3 + 3 = 6 bytes long.
std::string frame(const std::string& payload) {
    return ruvsim::encodeFrame(payload);
}

// A payload of the type with every field filled, from the simulator's
// layouts; the card-holder field holds `cardholder`, count included.
std::string payloadOf(char type, const std::string& cardholder = "164111111111111111") {
    std::string payload(1, type);
    // The filler digit moves on after each field it fills, so a field read at the wrong offset
    // shows a mix of digits. After the fixed EcrNumber "01", a '5' payload gets OperationCode "1",
    // TerminalId "22222222", BookkeepingPeriod "333333" and so on; after 9 the digit returns to 1.
    char digit = '1';
    for (const ruvsim::FieldSpec& spec : ruvsim::layoutOf(type)) {
        if (spec.field == ruvsim::Field::Cardholder) {
            payload += cardholder;
        } else if (spec.field == ruvsim::Field::EcrNumber) {
            payload += "01";
        } else {
            payload += std::string(spec.width, digit);
            digit = digit == '9' ? '1' : static_cast<char>(digit + 1);
        }
    }
    return payload;
}

const std::string ack(1, '\x06');
const std::string nak(1, '\x15');
const LineSide ecr = LineSide::Library;
const LineSide pos = LineSide::Terminal;

struct Case {
    const char* name;
    std::vector<Piece> pieces;
};

// Whole dialogues and the line's broken bytes, each as it passed.
std::vector<Case> lineCases() {
    // 72 bytes: STX, 51 payload bytes up to the card-holder count, the count at offsets 52 and 53,
    // the 16 digits from 54, ETX at 70 and the check byte at 71. The payment case splits it at 2
    // and 54, so its last piece begins with the first card digit.
    const std::string reply = frame(payloadOf('5'));
    // Literals such as "\x02" "2011" are split because a hex escape takes in all hex digits that
    // follow it. In the wrong check byte case the payload 20117 and ETX give 36, while the line
    // carries 37.
    std::vector<Case> cases = {
        {"payment",
         {{ecr, 1, frame("101")},
          {pos, 3, ack},
          {pos, 5, frame("301")},
          {ecr, 6, ack},
          {ecr, 7, frame(payloadOf('4'))},
          {pos, 9, ack},
          {pos, 20, reply.substr(0, 2)},
          {pos, 25, reply.substr(2, 52)},
          {pos, 30, reply.substr(54)},
          {ecr, 31, ack}}},
        {"nak of the request for approval", {{ecr, 1, frame("101")}, {pos, 812, nak}}},
        {"abort at the reply",
         {{ecr, 1, frame("101")},
          {pos, 2, ack},
          {pos, 3, frame("301")},
          {ecr, 4, ack},
          {ecr, 5, frame(payloadOf('6'))},
          {pos, 6, ack},
          {pos, 7, frame("20117")},
          {ecr, 8, ack}}},
        {"wrong check byte",
         {{pos, 1,
           "\x02"
           "2011"
           "7\x03\x37"}}},
        {"stray and control bytes", {{pos, 1, "\x7F\x00 A\x15\x06"}}},
        {"empty frame", {{pos, 1, "\x02\x03\x03"}}},
        {"no message type",
         {{pos, 1, frame("X01abc\x01")},
          {pos, 2,
           frame("\x01"
                 "01")}}},
        {"short payload", {{pos, 1, frame("5011")}}},
        {"long payload", {{ecr, 1, frame("1012")}}},
        {"unfinished frames",
         {{ecr, 1,
           "\x02"
           "4011"},
          {pos, 2,
           "\x02"
           "30"}}},
        {"cut reply", {{pos, 1, reply.substr(0, 30)}}},
        {"negative and unread counts",
         {{pos, 1, frame(payloadOf('5', "-1"))}, {pos, 2, frame(payloadOf('7', "ab"))}}},
        {"frame start taken from a foreign byte", {{pos, 1, "\x7F" + reply.substr(1)}}},
        {"frame in a frame",
         {{pos, 1,
           "\x02"
           "3\x02"
           "01\x03\x30"}}},
    };
    // Abort codes, one message '2' each: "201" is the type and EcrNumber 01, and the code fills
    // the remaining two characters. "0D" and "0d" are both there so that the two decoders must
    // also agree on letter case.
    for (const char* code :
         {"17", "18", "08", "10", "07", "0D", "0F", "80", "30", "98", "99", "0d", "55"}) {
        cases.push_back({code, {{pos, 1, frame(std::string("201") + code)}}});
    }
    // The comparison is by character code, so the letters, which come after '9', count as the
    // terminal's along with '5' to '9'.
    for (const char type : std::string("123456789ABCDEFGHIJ")) {
        cases.push_back({"every type", {{type < '5' ? ecr : pos, 1, frame(payloadOf(type))}}});
    }
    return cases;
}

// The simulator decodes the line with code of its own, so the two agree
// only where both read the protocol alike: every layout, name, class,
// check byte, response meaning and broken frame.
TEST(LineDecoder, ShowsTheLineAsTheSimulatorsTraceDoes) {
    for (const Case& test : lineCases()) {
        const std::string traced = libraryTrace(test.pieces);
        // Two empty traces would be equal, so the comparison below proves something only if the
        // decoder wrote at least one line.
        EXPECT_FALSE(traced.empty()) << test.name;
        EXPECT_EQ(traced, simulatorTrace(test.pieces)) << test.name;
    }
}

TEST(LineDecoder, NeverShowsTheWholeCardNumber) {
    const std::string number = "4111111111111234";
    // The types whose payload carries the card-holder field.
    for (const char type : std::string("579BDFH")) {
        const std::string bytes = frame(payloadOf(type, "16" + number));
        const std::string traced = libraryTrace({{pos, 1, bytes}});
        // "41111" can come only from the card number, since a filler field repeats a single digit.
        // The count stays readable before the mask: 16, twelve stars, then the last four digits.
        EXPECT_EQ(traced.find(number.substr(0, 5)), std::string::npos) << traced;
        EXPECT_NE(traced.find("16************1234"), std::string::npos) << traced;
    }
}

// The line of a trace that shows the card-holder field.
std::string cardholderLine(const std::string& traced) {
    // Starting at the field's name leaves out the frame's headline with its check byte, which
    // differs between a masked recording and the line. A trace without the field gives "", and a
    // last line without a line end is taken to the end of the text.
    const std::size_t start = traced.find("CardholderId");
    return start == std::string::npos ? "" : traced.substr(start, traced.find('\n', start) - start);
}

// The trace masks as the simulator's recordings do: a recording masked
// and then shown whole shows the card-holder field as the library's trace
// does, also for a reply cut off in its card-holder data, where the count
// announces characters that never came. (The recording's check byte is
// changed to match its mask; the trace shows the line's.)
TEST(LineDecoder, MasksAsTheRecordingsDo) {
    const std::string reply = frame(payloadOf('5', "164111111111111234"));
    // The card number starts at offset 54, so 64 bytes hold ten of its 16 digits, and 70 bytes
    // hold all of them but neither ETX nor check byte. The other two frames have short values,
    // three digits and seven letters.
    const std::vector<std::string> seen = {reply, reply.substr(0, 64), reply.substr(0, 70),
                                           frame(payloadOf('7', "03123")),
                                           frame(payloadOf('9', "07ABCDEFG"))};
    for (const std::string& bytes : seen) {
        ruvsim::detail::CardholderMask mask;
        const std::string masked = mask.apply(ruvsim::Side::Terminal, bytes);
        const std::string line = cardholderLine(libraryTrace({{pos, 1, bytes}}));
        // Without this, a trace that lacks the field on both sides would pass as equal.
        EXPECT_NE(line, "");
        EXPECT_EQ(line, cardholderLine(simulatorTrace({{pos, 1, masked}}, true)))
            << ruvpos::printable(bytes);
    }
}

// The names the trace gives the entries are those that the codec's width
// refusals begin with.
TEST(LineDecoder, NamesEntriesAsTheCodecDoes) {
    for (std::size_t index = 0; index < ruvpos::FieldCount; ++index) {
        const auto field = static_cast<ruvpos::Field>(index);
        // Stays empty if validateField accepts "?", and the ASSERT below then ends the test.
        // Otherwise the text up to the first space is taken as the field's name.
        std::string refusal;
        try {
            ruvpos::validateField(field, "?");
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        const std::string name = refusal.substr(0, refusal.find(' '));
        ASSERT_FALSE(name.empty());
        bool shown = false;
        for (const char type : std::string("123456789ABCDEFGHIJ")) {
            const std::string traced = libraryTrace({{pos, 1, frame(payloadOf(type))}});
            // The spaces on both sides make the whole name match, so a name that is merely part of
            // a longer one does not count. One type that shows the entry is enough.
            shown = shown || traced.find("  " + name + " ") != std::string::npos;
        }
        EXPECT_TRUE(shown) << name;
    }
}

} // namespace

// One line of a trace at `ms`, and one line of a field under it.
std::string at(int ms, LineSide from, const std::string& text) {
    // The time takes 12 columns and the direction another 12, so the text starts in column 24,
    // where field() also begins its names.
    char time[32];
    std::snprintf(time, sizeof time, "%9.1f ms", ms * 1.0);
    return std::string(time) + (from == ecr ? "  ECR->POS  " : "  POS->ECR  ") + text + "\n";
}

std::string field(const std::string& name, const std::string& value) {
    char line[80];
    // Padding to 25 leaves one space after RetrievalReferenceNumber, which has 24 characters, so
    // that name and its value stay apart.
    std::snprintf(line, sizeof line, "%-25s", name.c_str());
    return std::string(24, ' ') + line + value + "\n";
}

// Its digits do not form a repeating run, and no seven of them in a row occur in head5, so a match
// in a trace can only come from the card number.
const std::string cardNumber = "4975318642097531";
// The payload of a '5' reply with the card number after its count.
const std::string head5 = "501112345678000001A1B2C3000000000000001000000001500";
// 51 bytes of head5, the count 16 and 16 digits make a payload of 69, and the frame around it 72
// bytes. It is built during static initialisation and so has to stay below head5 and cardNumber.
const std::string reply5 = frame(head5 + "16" + cardNumber);
// 23 payload bytes, 26 with the framing. Once this has passed and the terminal has answered ACK,
// the decoder takes the terminal's next bytes as the reply it is owed, whatever the first of them
// is.
const std::string amount4 = frame("4011000000001500"
                                  "9780001");

std::string amount4Lines(int ms) {
    return at(ms, ecr, "'4' SendAmount6, 26 bytes, check 34 ok") + field("EcrNumber", "01") +
           field("OperationCode", "1") + field("AMount", "000000001500") +
           field("CurrencyCode", "978") + field("OperatorNumber", "0001");
}

// The fields of head5 as a trace shows them, digits hidden or not.
std::string head5Lines(bool hidden) {
    // Hides digits only and keeps letters, so AuthorizationCode A1B2C3 becomes A*B*C*. The value
    // is a copy, changed in place and returned.
    const auto shown = [hidden](std::string value) {
        if (hidden) {
            for (char& c : value) {
                c = c >= '0' && c <= '9' ? '*' : c;
            }
        }
        return value;
    };
    return field("EcrNumber", shown("01")) + field("OperationCode", shown("1")) +
           field("TerminalId", shown("12345678")) + field("BookkeepingPeriod", shown("000001")) +
           field("AuthorizationCode", shown("A1B2C3")) +
           field("RetrievalReferenceNumber", shown("000000000000001")) +
           field("AMount", shown("000000001500"));
}

std::string inserted(std::string bytes, std::size_t offset, char byte) {
    bytes.insert(offset, 1, byte);
    return bytes;
}

// A case whose trace is written out in full instead of taken from the simulator, since it pins
// down how the library itself reads bytes that are out of place.
struct Expected {
    const char* name;
    std::vector<Piece> pieces;
    std::string lines;
};

// The terminal's bytes exactly as the library reads them after its amount
// message: the first byte taken as STX, the lengths of the reply it is
// owed, and the codec's dropping of STX and ETX.
std::vector<Expected> framingCases() {
    // The mask is the same whether or not the other digits are hidden: the last four stay
    // readable. In the cases below, "digits hidden" goes with a check byte that is wrong or never
    // came, and a check byte that is itself a digit is then shown as **.
    const std::string masked = field("CardholderId", "16************7531");
    // Reply length is 54 plus the count plus 2, with the count read at raw offsets 52 and 53. An
    // STX put at 52 makes the count 0, so the read ends after 56 bytes. An ETX put at 56 moves the
    // frame's own ETX from 70 to 71, where it is taken as the check byte: 03 instead of 41. In the
    // last case the inner STX shifts the count to "11", giving 67 bytes, while the payload left
    // after dropping it says "10" and has ten digits.
    return {
        {"a stray first byte",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, "\x7F" + reply5.substr(1)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos, "'5' Authorisation5, 72 bytes, first byte 7F taken as STX, check 41 ok") +
             head5Lines(false) + masked},
        {"a digit for the first byte",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, "4" + reply5.substr(1)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos, "'5' Authorisation5, 72 bytes, first byte ** taken as STX, check 41 ok") +
             head5Lines(false) + masked},
        {"ETX in the card number: the reply's own ETX taken as its check byte",
         {{ecr, 1, amount4},
          {pos, 2, ack},
          {pos, 3, inserted(reply5, 1 + 55, '\x03').substr(0, reply5.size())}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "'5' Authorisation5, 72 bytes, check 03 WRONG, expected 41, no ETX before the "
                "check byte, 1 STX/ETX inside dropped, digits hidden") +
             head5Lines(true) + masked},
        {"STX before the count: the count read as 0 from it and a 1",
         {{ecr, 1, amount4},
          {pos, 2, ack},
          {pos, 3, inserted(reply5, 1 + 51, '\x02').substr(0, 2 + 50 + 2 + 2)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "'5' Authorisation5, 56 bytes, check ** WRONG, expected 4C, no ETX before the "
                "check byte, 1 STX/ETX inside dropped, payload of 53 bytes where 69 are due, "
                "digits hidden") +
             head5Lines(true) + field("CardholderId", "16")},
        {"bytes after the check byte of the amount request: the answer and the reply's start",
         {{ecr, 1, frame("101")},
          {pos, 2, ack},
          {pos, 3, frame("301")},
          {ecr, 4, ack},
          {ecr, 5, amount4},
          {pos, 6, ack + "Z" + ack + reply5.substr(0, 6)}},
         at(1, ecr, "'1' RequestApproval1, 6 bytes, check 33 ok") + field("EcrNumber", "01") +
             at(2, pos, "ACK") + at(3, pos, "'3' AscAmount3, 6 bytes, check 31 ok") +
             field("EcrNumber", "01") + at(4, ecr, "ACK") + amount4Lines(5) + at(6, pos, "ACK") +
             at(6, pos,
                "0x06 read as AbortMessage2, 8 bytes, first byte 5A taken as STX, check ** "
                "WRONG, expected 01, no ETX before the check byte, 1 STX/ETX inside dropped, "
                "digits hidden") +
             field("EcrNumber", "**") + field("AbortMessage", "** (undefined error)")},
        {"cut short in the card number",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, reply5.substr(0, 60)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "unfinished frame: '5' Authorisation5, 60 bytes, no ETX and check byte, payload "
                "of 59 bytes where 69 are due, digits hidden") +
             head5Lines(true) + field("CardholderId", "16******")},
        {"a reply of another type, read as an abort",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, frame("701" + head5.substr(3)).substr(0, 8)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "'7' read as AbortMessage2, 8 bytes, check ** WRONG, expected 04, no ETX before "
                "the check byte, payload of 6 bytes where 5 are due, digits hidden") +
             field("EcrNumber", "**") + field("AbortMessage", "** (undefined error)")},
        {"a negative count ends the read",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, frame(head5 + "-1").substr(0, 54)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "'5' Authorisation5, 54 bytes, check ** WRONG, expected 64, no ETX before the "
                "check byte, payload of 52 bytes where 53 are due, digits hidden") +
             head5Lines(true) + field("CardholderId", "-")},
        {"no reply owed after a refused answer",
         {{ecr, 1, frame("101")}, {pos, 2, nak + "\x7F" + frame("301")}},
         at(1, ecr, "'1' RequestApproval1, 6 bytes, check 33 ok") + field("EcrNumber", "01") +
             at(2, pos, "NAK") + at(2, pos, "byte 7F \"\\x7F\"") +
             at(2, pos, "'3' AscAmount3, 6 bytes, check 31 ok") + field("EcrNumber", "01")},
        {"a request while the terminal's frame is still passing: owed from its end",
         {{pos, 1, frame("301").substr(0, 3)},
          {ecr, 2, amount4},
          {pos, 3, frame("301").substr(3)},
          {pos, 4, ack + "\x7F" + reply5.substr(1)}},
         amount4Lines(2) + at(3, pos, "'3' AscAmount3, 6 bytes, check 31 ok") +
             field("EcrNumber", "01") + at(4, pos, "ACK") +
             at(4, pos, "'5' Authorisation5, 72 bytes, first byte 7F taken as STX, check 41 ok") +
             head5Lines(false) + masked},
        {"an STX inside that the count makes up for",
         {{ecr, 1, amount4},
          {pos, 2, ack},
          {pos, 3,
           "\x02"
           "5" +
               head5.substr(1, 10) + "\x02" + head5.substr(11, 39) + "1" + "10" + "4975318642" +
               "\x03\x7F"}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos,
                "'5' Authorisation5, 67 bytes, check 7F WRONG, expected 4D, 1 STX/ETX inside "
                "dropped, digits hidden") +
             field("EcrNumber", "**") + field("OperationCode", "*") +
             field("TerminalId", "********") + field("BookkeepingPeriod", "******") +
             field("AuthorizationCode", "A*B*C*") +
             field("RetrievalReferenceNumber", "***************") +
             field("AMount", "************") + field("CardholderId", "10******8642")},
    };
}

TEST(LineDecoder, FramesTheRepliesAsTheLinkLayerReadsThem) {
    for (const Expected& test : framingCases()) {
        EXPECT_EQ(libraryTrace(test.pieces), test.lines) << test.name;
    }
}

// The decoder's edges: type bytes that are no message type (read as the
// abort message the library reads them as), payloads too short for any,
// the smallest card-holder count and a '~' inside a field.
std::vector<Expected> edgeCases() {
    const std::string stopped = "17 (the transaction was stopped by the user)";
    // An abort frame is 8 bytes: STX, type, EcrNumber, two code characters, ETX and check byte.
    // Only the type and its check byte vary here.
    const auto abortOf = [&](const std::string& type, const std::string& check) {
        return at(1, pos, type + " read as AbortMessage2, 8 bytes, " + check) +
               field("EcrNumber", "01") + field("AbortMessage", stopped);
    };
    // The length 5 is needed because the payload begins with a zero byte, which would otherwise
    // end the string at once. The literal is split so that the octal escape does not take in the
    // "01" after it.
    std::string nullType = frame(std::string("\0"
                                             "0117",
                                             5));
    // The expected check byte is the XOR of the raw bytes between the first and the last, dropped
    // ones included. For X and Y1 the eight bytes read are 02 58 03 5B 02 59 31 03, so 58 ^ 03 ^
    // 5B ^ 02 ^ 59 ^ 31 = 6A is expected, the final 03 is taken as the check byte and 6B is left
    // over as a stray byte.
    return {
        {"type 0x00", {{pos, 1, nullType}}, abortOf("0x00", "check 04 ok")},
        {"type ' '", {{pos, 1, frame(" 0117")}}, abortOf("0x20", "check 24 ok")},
        {"type '!'", {{pos, 1, frame("!0117")}}, abortOf("'!'", "check 25 ok")},
        {"type '~'", {{pos, 1, frame("~0117")}}, abortOf("'~'", "check 7A ok")},
        {"unknown types with 1 and 2 byte payloads",
         {{pos, 1, frame("X")}, {pos, 2, frame("Y1")}},
         at(2, pos,
            "'X' read as AbortMessage2, 8 bytes, check 03 WRONG, expected 6A, no ETX before the "
            "check byte, 2 STX/ETX inside dropped, payload of 4 bytes where 5 are due, digits "
            "hidden") +
             field("EcrNumber", "[Y") + field("AbortMessage", "* (undefined error)") +
             at(2, pos, "byte 6B \"k\"")},
        {"an unknown type cut short",
         {{pos, 1, frame("X")}},
         at(1, pos,
            "unfinished frame: 'X' read as AbortMessage2, 4 bytes, no ETX and check byte, 1 "
            "STX/ETX inside dropped, payload of 2 bytes where 5 are due, digits hidden") +
             field("EcrNumber", "[")},
        {"a card-holder count of 01",
         {{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, frame(head5 + "015")}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos, "'5' Authorisation5, 57 bytes, check 7E ok") + head5Lines(false) +
             field("CardholderId", "015")},
        {"a '~' inside a field",
         {{ecr, 1, amount4},
          {pos, 2, ack},
          {pos, 3, frame("50111234~678" + head5.substr(12) + "16" + cardNumber)}},
         amount4Lines(1) + at(2, pos, "ACK") +
             at(3, pos, "'5' Authorisation5, 72 bytes, check 0A ok") + field("EcrNumber", "01") +
             field("OperationCode", "1") + field("TerminalId", "1234~678") +
             field("BookkeepingPeriod", "000001") + field("AuthorizationCode", "A1B2C3") +
             field("RetrievalReferenceNumber", "000000000000001") +
             field("AMount", "000000001500") + field("CardholderId", "16************7531")},
        {"a frame of its start byte alone",
         {{pos, 1, "\x02"}},
         at(1, pos,
            "unfinished frame: empty frame, 1 bytes, no ETX and check byte, digits hidden")},
    };
}

TEST(LineDecoder, ShowsTheEdgesOfTheLine) {
    for (const Expected& test : edgeCases()) {
        EXPECT_EQ(libraryTrace(test.pieces), test.lines) << test.name;
    }
}

// Whatever is done to a reply's bytes (each first byte, STX, ETX or a
// letter inserted anywhere, cut anywhere), the trace of what the library
// reads of it shows no digit on a line of its own and never more than six
// of the card number's digits in a row.
TEST(LineDecoder, NeverSpellsTheCardNumberWhateverTheFraming) {
    std::vector<std::string> replies;
    // The length 5 keeps the zero byte and what follows it: 7F, 00, '4', '5' and 03 each replace
    // the reply's STX once.
    for (const char first : std::string("\x7F"
                                        "\x00"
                                        "45\x03",
                                        5)) {
        replies.push_back(first + reply5.substr(1));
    }
    // Offset 0 is covered by the loop above. Each of the 71 offsets adds four insertions, a cut
    // and a dropped byte, which with the five first bytes makes 431 replies.
    for (std::size_t offset = 1; offset < reply5.size(); ++offset) {
        for (const char byte : {'\x02', '\x03', 'Z', '4'}) {
            // Cut back to 72 bytes, so the inserted byte pushes the last one out instead of making
            // the reply longer.
            replies.push_back(inserted(reply5, offset, byte).substr(0, reply5.size()));
        }
        replies.push_back(reply5.substr(0, offset));
        std::string dropped = reply5;
        dropped.erase(offset, 1);
        replies.push_back(dropped);
    }
    for (const std::string& reply : replies) {
        const std::string traced =
            libraryTrace({{ecr, 1, amount4}, {pos, 2, ack}, {pos, 3, reply}});
        // Ten slices of seven digits, starting at 0 to 9. Shorter runs are allowed, as the last
        // four digits are shown on purpose.
        for (std::size_t start = 0; start + 7 <= cardNumber.size(); ++start) {
            EXPECT_EQ(traced.find(cardNumber.substr(start, 7)), std::string::npos)
                << ruvpos::printable(reply) << "\n"
                << traced;
        }
        // A byte outside any frame is shown in quotes, as in byte 6B "k", so a quoted digit would
        // mean that card digits could be read off one line at a time.
        for (const char digit : std::string("0123456789")) {
            EXPECT_EQ(traced.find(std::string("\"") + digit + "\""), std::string::npos)
                << ruvpos::printable(reply) << "\n"
                << traced;
        }
    }
}
