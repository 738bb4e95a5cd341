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

struct Piece {
    LineSide from;
    int atMs;
    std::string bytes;
};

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
    decoder.flush();
    return decoder.text();
}

// The simulator's trace of the same bytes, with card-holder data shown
// whole when `whole`.
std::string simulatorTrace(const std::vector<Piece>& pieces, bool whole = false) {
    std::string text;
    ruvsim::Tracer tracer(origin(), whole, [&](const std::string& line) { text += line + "\n"; });
    for (const Piece& piece : pieces) {
        tracer.add(
            {piece.from == LineSide::Library ? ruvsim::Side::Library : ruvsim::Side::Terminal,
             at(piece.atMs), piece.bytes});
    }
    tracer.flush();
    return text;
}

std::string frame(const std::string& payload) {
    return ruvsim::encodeFrame(payload);
}

// A payload of the type with every field filled, from the simulator's
// layouts; the card-holder field holds `cardholder`, count included.
std::string payloadOf(char type, const std::string& cardholder = "164111111111111111") {
    std::string payload(1, type);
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
    const std::string reply = frame(payloadOf('5'));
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
    for (const char* code :
         {"17", "18", "08", "10", "07", "0D", "0F", "80", "30", "98", "99", "0d", "55"}) {
        cases.push_back({code, {{pos, 1, frame(std::string("201") + code)}}});
    }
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
        EXPECT_FALSE(traced.empty()) << test.name;
        EXPECT_EQ(traced, simulatorTrace(test.pieces)) << test.name;
    }
}

TEST(LineDecoder, NeverShowsTheWholeCardNumber) {
    const std::string number = "4111111111111234";
    for (const char type : std::string("579BDFH")) {
        const std::string bytes = frame(payloadOf(type, "16" + number));
        const std::string traced = libraryTrace({{pos, 1, bytes}});
        EXPECT_EQ(traced.find(number.substr(0, 5)), std::string::npos) << traced;
        EXPECT_NE(traced.find("16************1234"), std::string::npos) << traced;
    }
}

// The line of a trace that shows the card-holder field.
std::string cardholderLine(const std::string& traced) {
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
    const std::vector<std::string> seen = {reply, reply.substr(0, 64), reply.substr(0, 70),
                                           frame(payloadOf('7', "03123")),
                                           frame(payloadOf('9', "07ABCDEFG"))};
    for (const std::string& bytes : seen) {
        ruvsim::detail::CardholderMask mask;
        const std::string masked = mask.apply(bytes);
        const std::string line = cardholderLine(libraryTrace({{pos, 1, bytes}}));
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
            shown = shown || traced.find("  " + name + " ") != std::string::npos;
        }
        EXPECT_TRUE(shown) << name;
    }
}

} // namespace
