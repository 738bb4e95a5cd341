#include "LineDecoder.h"

#include "Frame.h"
#include "MessageShapes.h"
#include "Validators.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace ruvpos {
namespace {

// The link layer takes every answer other than ACK as a refusal, so here the value only decides
// how the trace names the byte.
constexpr char NAK = '\x15';

// Field names stand under the message type, values aligned after the
// longest name, RetrievalReferenceNumber.
constexpr const char* fieldIndent = "                        ";
// RetrievalReferenceNumber has 24 characters; one more leaves a space before its value. A longer
// name would need a larger width.
constexpr int nameWidth = 25;

constexpr std::size_t countWidth = 2;
// ETX and the check byte after the card-holder characters.
constexpr std::size_t frameEnd = 2;
constexpr std::size_t visibleCardholder = 4;

// The head of every payload after the type: the ECR number and, from type
// '4' on, the operation code. Neither is an entry of the codec's Field.
constexpr const char* ecrNumberName = "EcrNumber";
constexpr std::size_t ecrNumberWidth = 2;
constexpr const char* operationCodeName = "OperationCode";

// Indexed by Field; each is the name that the entry's width refusal
// begins with.
constexpr std::array<const char*, FieldCount> fieldNames = {{
    "TerminalId",
    "BookkeepingPeriod",
    "AuthorizationCode",
    "RetrievalReferenceNumber",
    "AMount",
    "Cashback",
    "LoyaltyPremium",
    "LoyaltyScheme",
    "CardholderId",
    "CurrencyCode",
    "OperatorNumber",
    "AbortMessage",
}};

// "SendAmount6" from the class's type text "class SendAmount6 *".
std::string className(const MessageShape& shape) {
    std::string_view text = shape.typeText;
    text.remove_prefix(std::string_view("class ").size());
    text.remove_suffix(std::string_view(" *").size());
    return std::string(text);
}

// The unsigned parameter keeps a byte above 7F at two digits; a negative char would otherwise
// print with leading Fs.
std::string hexByte(unsigned char byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

const char* direction(LineSide from) {
    return from == LineSide::Library ? "ECR->POS" : "POS->ECR";
}

// Nine characters of number and three of unit make 12; with two spaces, the 8-character direction
// and two more, the text starts at column 24. Keep fieldIndent in step with this.
std::string milliseconds(LineDecoder::Clock::duration since) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.1f ms",
                  std::chrono::duration<double, std::milli>(since).count());
    return text;
}

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// A byte's value as the trace may show it outside a field: in hex, or
// "**" for a digit, which could be one of a card number's.
std::string shownByte(char byte) {
    return isDigit(byte) ? "**" : hexByte(static_cast<unsigned char>(byte));
}

// What a byte outside a frame shows.
std::string singleByte(char byte) {
    if (byte == ACK) {
        return "ACK";
    }
    if (byte == NAK) {
        return "NAK";
    }
    if (isDigit(byte)) {
        return "byte ** (a digit)";
    }
    return "byte " + hexByte(static_cast<unsigned char>(byte)) + " \"" +
           printable(std::string_view(&byte, 1)) + "\"";
}

// A negative count becomes 0, since callers convert the result to an unsigned size, where it would
// turn into a huge width.
long cardholderCount(std::string_view field) {
    return std::max(0L, readDecimal(field.substr(0, countWidth)));
}

std::string withoutDigits(std::string text) {
    std::replace_if(text.begin(), text.end(), isDigit, '*');
    return text;
}

// The shape a frame with this type byte is read as: the reply expected
// when the type is that reply's, else the type's own; a type that is not
// the one expected, or that the codec does not know, is read as an abort.
const MessageShape& readShape(char type, char expected) {
    const MessageShape* own = shapeOf(type);
    if (own == nullptr || (expected != '\0' && type != expected)) {
        return abortShape();
    }
    return *own;
}

// How many bytes a frame takes in all, as far as its bytes so far tell:
// 2 until its type has come, and as many as the read plan of its shape
// calls for, the card-holder count included once it has come.
std::size_t frameLength(std::string_view bytes, char expected) {
    constexpr std::size_t startAndType = 2;
    if (bytes.size() < startAndType) {
        return startAndType;
    }
    const ReadPlan plan = readPlanOf(readShape(bytes[1], expected));
    const std::size_t fixed = startAndType + plan.fixed;
    if (plan.shape == ReadPlan::Shape::Fixed) {
        return fixed;
    }
    if (bytes.size() < fixed + countWidth) {
        return fixed + countWidth;
    }
    // As the link layer reads it: a negative count ends the frame.
    const long count = readDecimal(bytes.substr(fixed, countWidth));
    return fixed + countWidth + (count >= 0 ? static_cast<std::size_t>(count) + frameEnd : 0);
}

struct FieldText {
    const char* name;
    // Merely a filler (TerminalId) for the two head fields, so test `entry` before relying on it.
    Field field;
    bool entry; // false for the head's ECR number and operation code
    std::string text;
};

// A frame as the library reads it: its bytes, the payload the codec parses
// of them, and that payload cut into the fields of its shape as far as it
// reaches.
struct SeenFrame {
    std::string bytes;
    bool finished;
    char type = '\0';
    const MessageShape* shape = nullptr;
    std::string payload;
    std::vector<FieldText> fields;

    SeenFrame(std::string seen, char expected, bool complete)
        : bytes(std::move(seen)), finished(complete) {
        // The link layer takes the first byte for STX, and the codec drops
        // the last byte as the check byte; a frame cut short has none yet,
        // so one stands in for it.
        std::string frame = bytes;
        frame[0] = STX;
        if (!finished) {
            frame.push_back(ETX);
        }
        payload = unwrapFrame(std::move(frame));
        if (bytes.size() < 2) {
            return;
        }
        type = bytes[1];
        shape = &readShape(type, expected);
        std::size_t at = 1;
        cut(at, ecrNumberName, Field::TerminalId, false, ecrNumberWidth);
        if (shape->operationCode) {
            cut(at, operationCodeName, Field::TerminalId, false, 1);
        }
        for (const Field field : shape->layout) {
            std::size_t width = fieldWidth(field);
            if (field == Field::CardholderId && at < payload.size()) {
                width = countWidth + static_cast<std::size_t>(cardholderCount(
                                         std::string_view(payload).substr(at, countWidth)));
            }
            cut(at, fieldNames[indexOf(field)], field, true, width);
        }
    }

    // A field that runs past the payload keeps what is there, while `at` still moves on by the
    // full width. The fields after it then fail the first test and are left out instead of shown
    // empty.
    void cut(std::size_t& at, const char* name, Field field, bool entry, std::size_t width) {
        if (at >= payload.size()) {
            return;
        }
        fields.push_back({name, field, entry, payload.substr(at, width)});
        at += width;
    }

    // The payload length the shape and the card-holder count call for.
    std::size_t dueLength() const {
        std::size_t due = headWidth(*shape);
        for (const Field field : shape->layout) {
            due += field == Field::CardholderId ? countWidth : fieldWidth(field);
        }
        for (const FieldText& value : fields) {
            if (value.entry && value.field == Field::CardholderId) {
                due += static_cast<std::size_t>(cardholderCount(value.text));
            }
        }
        return due;
    }

    // A finished frame has at least its type, ECR number, ETX and check byte.
    bool etxBeforeCheck() const { return finished && bytes[bytes.size() - 2] == ETX; }

    // The STX and ETX bytes the codec dropped after the first byte, but for
    // the ETX before the check byte.
    std::size_t droppedInside() const {
        const std::size_t between = bytes.size() - 1 - (finished ? 1 : 0);
        return between - (payload.size() + (etxBeforeCheck() ? 1 : 0));
    }

    // Whether every byte stands where the frame's shape puts it; only then
    // can no part of a card number have slid into another field.
    bool sound() const {
        return shape != nullptr && etxBeforeCheck() && droppedInside() == 0 &&
               payload.size() == dueLength();
    }

    std::string typeText() const {
        if (shape == nullptr) {
            return "empty frame";
        }
        const std::string shown =
            type > ' ' && type < 0x7F ? std::string("'") + type + "'" : "0x" + hexByte(type);
        return shown + (shape == shapeOf(type) ? " " : " read as ") + className(*shape);
    }

    std::string checkText() const {
        if (!finished) {
            return "no ETX and check byte";
        }
        const char sent = bytes.back();
        auto due = static_cast<unsigned char>(0);
        for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
            due = static_cast<unsigned char>(due ^ static_cast<unsigned char>(bytes[i]));
        }
        // Where the bytes are not in their places, the one taken for the
        // check byte may be a card number's.
        const std::string shown =
            sound() ? hexByte(static_cast<unsigned char>(sent)) : shownByte(sent);
        if (static_cast<unsigned char>(sent) == due) {
            return "check " + shown + " ok";
        }
        return "check " + shown + " WRONG, expected " + hexByte(due);
    }

    // Every line of the frame but the time and direction in front.
    std::string describe() const {
        std::string text = typeText() + ", " + std::to_string(bytes.size()) + " bytes";
        if (bytes[0] != STX) {
            text += ", first byte " + shownByte(bytes[0]) + " taken as STX";
        }
        text += ", " + checkText();
        if (finished && !etxBeforeCheck()) {
            text += ", no ETX before the check byte";
        }
        if (droppedInside() != 0) {
            text += ", " + std::to_string(droppedInside()) + " STX/ETX inside dropped";
        }
        if (shape != nullptr && payload.size() != dueLength()) {
            text += ", payload of " + std::to_string(payload.size()) + " bytes where " +
                    std::to_string(dueLength()) + " are due";
        }
        const bool hidden = !sound();
        if (hidden) {
            text += ", digits hidden";
        }
        for (const FieldText& value : fields) {
            const bool cardholder = value.entry && value.field == Field::CardholderId;
            std::string shown = cardholder ? maskedCardholder(value.text)
                                : hidden   ? withoutDigits(value.text)
                                           : value.text;
            shown = printable(shown);
            if (value.entry && value.field == Field::AbortMessage) {
                shown += std::string(" (") + responseMeaning(value.text) + ")";
            }
            char name[64];
            std::snprintf(name, sizeof name, "%-*s", nameWidth, value.name);
            text += "\n" + std::string(fieldIndent) + name + shown;
        }
        return text;
    }
};

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "\\x" + hexByte(byte);
    }
    return out;
}

// Codes must match in full and in case: "8" or "0d" is an undefined error. The text returned is a
// literal, which the caller must not free.
const char* responseMeaning(std::string_view code) {
    static const std::array<std::pair<const char*, const char*>, 11> meanings = {{
        {"17", "the transaction was stopped by the user"},
        {"18", "the time for the client's reaction ran out"},
        {"08", "the payment operator's systems refused the transaction"},
        {"10", "irreversible problem"},
        {"07", "technical problem"},
        {"0D", "different price"},
        {"0F", "technical problem with the payment operator's server"},
        {"80", "problem in the protocol between the library and the POS terminal"},
        {"30", "no credit card found"},
        {"98", "no POS terminal found"},
        {"99", "the time for feedback from the payment operator ran out"},
    }};
    for (const auto& [known, meaning] : meanings) {
        if (code == known) {
            return meaning;
        }
    }
    return "undefined error";
}

std::string maskedCardholder(std::string_view field) {
    if (field.size() <= countWidth) {
        return std::string(field);
    }
    // With "16" and 16 characters, min(16, 12) hides 12 and leaves four. If only 10 arrived,
    // min(10, 12) hides them all, because the last four are counted from the announced length, not
    // from what came. A count of four or less hides nothing.
    const std::size_t announced = static_cast<std::size_t>(cardholderCount(field));
    const std::size_t present = field.size() - countWidth;
    const std::size_t hidden =
        std::min(present, announced > visibleCardholder ? announced - visibleCardholder : 0);
    return std::string(field.substr(0, countWidth)) + std::string(hidden, '*') +
           std::string(field.substr(countWidth + hidden));
}

// `line` may hold further lines, a frame's fields; time and direction stand only before the first.
void LineDecoder::show(Clock::time_point time, LineSide from, const std::string& line) {
    text_ += milliseconds(time - start_) + "  " + direction(from) + "  " + line + "\n";
}

void LineDecoder::showFrame(LineSide from, Side& side, bool unfinished) {
    const SeenFrame frame(std::move(side.bytes), side.expected, !unfinished);
    side.bytes.clear();
    side.reading = false;
    show(side.time, from, (unfinished ? "unfinished frame: " : "") + frame.describe());
    if (from == LineSide::Library && !unfinished && frame.shape == shapeOf(frame.type) &&
        frame.shape->reply != '\0') {
        owe(frame.shape->reply);
    }
}

void LineDecoder::startFrame(Side& side, Clock::time_point time, char byte, char expected) {
    side.reading = true;
    side.expected = expected;
    side.bytes.assign(1, byte);
    side.length = frameLength(side.bytes, expected);
    side.time = time;
}

// A request of the library's has passed: the terminal owes it an answer,
// and after an ACK the reply.
void LineDecoder::owe(char reply) {
    if (terminal_.reading) {
        terminal_.owedNext = reply;
        return;
    }
    terminal_.awaited = Awaited::Answer;
    terminal_.owed = reply;
}

void LineDecoder::addByte(LineSide from, Side& side, Clock::time_point time, char byte) {
    if (side.reading) {
        side.bytes += byte;
        side.time = time;
        if (side.bytes.size() < side.length) {
            return;
        }
        side.length = frameLength(side.bytes, side.expected);
        if (side.bytes.size() == side.length) {
            showFrame(from, side, false);
            if (from == LineSide::Terminal) {
                side.awaited = side.owedNext != '\0' ? Awaited::Answer : Awaited::Nothing;
                side.owed = side.owedNext;
                side.owedNext = '\0';
            }
        }
        return;
    }
    switch (side.awaited) {
    case Awaited::Answer:
        show(time, from, singleByte(byte));
        side.awaited = byte == ACK ? Awaited::Reply : Awaited::Nothing;
        return;
    case Awaited::Reply:
        startFrame(side, time, byte, side.owed);
        return;
    case Awaited::Nothing:
        if (byte == STX) {
            startFrame(side, time, byte, '\0');
        } else {
            show(time, from, singleByte(byte));
        }
        return;
    }
}

void LineDecoder::add(LineSide from, Clock::time_point time, std::string_view bytes) {
    Side& side = from == LineSide::Library ? library_ : terminal_;
    for (const char byte : bytes) {
        addByte(from, side, time, byte);
    }
}

void LineDecoder::flush() {
    for (const LineSide from : {LineSide::Library, LineSide::Terminal}) {
        Side& side = from == LineSide::Library ? library_ : terminal_;
        if (side.reading) {
            showFrame(from, side, true);
        }
    }
}

} // namespace ruvpos
