/*
 * Rebuilds the frames of a dialogue from the raw bytes of each direction and writes them as
 * readable trace text. add() collects bytes per sender until ETX and the check byte after it have
 * passed; showFrame() then hands them to a SeenFrame, which cuts the payload into fields by the
 * shapes table and describes them, and show() appends the result with time and direction. flush()
 * does the same for frames that have begun but not ended. Field order and widths come from the
 * codec's layouts and fieldWidth(), so the trace follows a change made there.
 */
#include "LineDecoder.h"

#include "AmountMessages.h"
#include "AuthorisationMessages.h"
#include "Frame.h"
#include "MessageLayouts.h"
#include "OpeningMessages.h"
#include "PeriodClosingMessages.h"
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

// A message type as the codec knows it: the class that parses or builds
// it, whether its head carries an operation code, and its entries.
struct Shape {
    // The byte after STX, by which shapeOf() finds the entry.
    char type;
    const char* typeText;
    bool operationCode;
    // Entries in the order they stand on the line after the head; empty for a message that
    // consists of its head alone.
    Layout layout;
};

// Searched by type, so the order of the rows carries no meaning. A type without a row is still
// traced, but as one undivided payload.
const std::array<Shape, 19> shapes = {{
    {'1', RequestApproval1::typeText, false, {}},
    {'2', AbortMessage2::typeText, false, layouts::abort2},
    {'3', AscAmount3::typeText, false, {}},
    {'4', SendAmount6::typeText, true, layouts::amount4},
    {'5', Authorisation5::typeText, true, layouts::reply5},
    {'6', SendAmount6::typeText, true, layouts::amount6},
    {'7', Authorisation7::typeText, true, layouts::reply7},
    {'8', SendAmount8::typeText, true, layouts::amount8},
    {'9', Authorisation9::typeText, true, layouts::reply9},
    {'A', SendAmountA::typeText, true, layouts::amountA},
    {'B', AuthorisationB::typeText, true, layouts::replyB},
    {'C', SendAmountC::typeText, true, layouts::amountC},
    {'D', AuthorisationD::typeText, true, layouts::replyD},
    {'E', SendAmountE::typeText, true, layouts::amountE},
    {'F', AuthorisationF::typeText, true, layouts::replyD},
    {'G', SendAmountG::typeText, true, layouts::amountG},
    {'H', AuthorisationH::typeText, true, layouts::reply5},
    {'I', ClosePeriodI::typeText, true, layouts::closingI},
    {'J', ClosePeriodResponseJ::typeText, true, layouts::closingJ},
}};

// Gives nullptr for a type without a row, which callers must test for. The pointer leads into the
// constant table, so a SeenFrame may keep it.
const Shape* shapeOf(char type) {
    for (const Shape& shape : shapes) {
        if (shape.type == type) {
            return &shape;
        }
    }
    return nullptr;
}

// "SendAmount6" from the class's type text "class SendAmount6 *".
std::string className(const Shape& shape) {
    // Both ends are cut by length without being compared: every typeText must begin with "class "
    // and end with " *", and a shorter one would be undefined behaviour.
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

// XOR over the payload and ETX, without STX. For the payload "101": 31 ^ 30 ^ 31 gives 30, and
// with ETX (03) the check byte is 33.
unsigned char checkOf(std::string_view payload) {
    auto check = static_cast<unsigned char>(ETX);
    for (const char c : payload) {
        check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(c));
    }
    return check;
}

// A negative count becomes 0, since callers convert the result to an unsigned size, where it would
// turn into a huge width.
long cardholderCount(std::string_view field) {
    return std::max(0L, readDecimal(field.substr(0, countWidth)));
}

struct FieldText {
    const char* name;
    // Merely a filler (TerminalId) for the two head fields, so test `entry` before relying on it.
    Field field;
    bool entry; // false for the head's ECR number and operation code
    std::string text;
};

// A frame as it passed: STX, the payload up to the ETX before the last
// byte (or to the end when there is none), and the payload cut into the
// fields of its type as far as it reaches.
struct SeenFrame {
    std::string bytes;
    std::string payload;
    char type = 0;
    const Shape* shape = nullptr;
    std::vector<FieldText> fields;
    bool closed = false;

    explicit SeenFrame(std::string seen) : bytes(std::move(seen)) {
        // The shortest closed frame is STX, ETX and check byte; its payload is empty and it is
        // shown as an empty frame.
        closed = bytes.size() >= 3 && bytes[bytes.size() - 2] == ETX;
        const std::size_t end = closed ? bytes.size() - 2 : bytes.size();
        if (end > 1) {
            payload = bytes.substr(1, end - 1);
        }
        if (payload.empty()) {
            return;
        }
        type = payload[0];
        shape = shapeOf(type);
        if (shape == nullptr) {
            return;
        }
        std::size_t at = 1;
        cut(at, ecrNumberName, Field::TerminalId, false, ecrNumberWidth);
        if (shape->operationCode) {
            cut(at, operationCodeName, Field::TerminalId, false, 1);
        }
        for (const Field field : shape->layout) {
            std::size_t width = fieldWidth(field);
            // The width depends on the data: a count of "16" gives 2 + 16 = 18. The test on `at`
            // comes first because substr throws when the position lies past the end, as it can
            // after a field cut short.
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

    // The payload length the type and its card-holder count call for.
    std::size_t dueLength() const {
        // Needs a known shape. Type '1' is due 1 + 2 = 3 bytes; a card-holder entry adds its
        // 2-character count here, and the announced characters below if the payload reached that
        // entry.
        std::size_t due = 1 + ecrNumberWidth + (shape->operationCode ? 1 : 0);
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

    std::string typeText() const {
        if (type == 0) {
            return "empty frame";
        }
        const std::string shown =
            type > ' ' && type < 0x7F ? std::string("'") + type + "'" : "0x" + hexByte(type);
        return shape != nullptr ? shown + " " + className(*shape) : shown + " (no message type)";
    }

    std::string checkText() const {
        if (!closed) {
            return "no ETX and check byte";
        }
        const auto sent = static_cast<unsigned char>(bytes.back());
        const unsigned char due = checkOf(payload);
        if (sent == due) {
            return "check " + hexByte(sent) + " ok";
        }
        return "check " + hexByte(sent) + " WRONG, expected " + hexByte(due);
    }

    // Every line of the frame but the time and direction in front.
    std::string describe() const {
        std::string text =
            typeText() + ", " + std::to_string(bytes.size()) + " bytes, " + checkText();
        // Bytes beyond the last entry of the layout appear in no field, so this remark is the only
        // sign of them.
        if (shape != nullptr && payload.size() != dueLength()) {
            text += ", payload of " + std::to_string(payload.size()) + " bytes where " +
                    std::to_string(dueLength()) + " are due";
        }
        // Without a shape there are no fields to list, so the payload is printed whole. A payload
        // of one byte is skipped, as the type shown in front already says it.
        if (shape == nullptr && payload.size() > 1) {
            text += "\n" + std::string(fieldIndent) + "payload \"" + printable(payload) + "\"";
        }
        for (const FieldText& value : fields) {
            // Masking comes before printable(), while the value still has the count and characters
            // at their original positions.
            const bool cardholder = value.entry && value.field == Field::CardholderId;
            std::string shown = printable(cardholder ? maskedCardholder(value.text) : value.text);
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

void LineDecoder::showFrame(LineSide from, Pending& pending, bool unfinished) {
    // Takes the bytes out of `pending`, whose time must be copied before the reset. The reset also
    // clears checkNext, so the next byte from this side is judged as the start of something new.
    const SeenFrame frame(std::move(pending.bytes));
    const Clock::time_point time = pending.time;
    pending = Pending{};
    show(time, from, (unfinished ? "unfinished frame: " : "") + frame.describe());
}

// Bytes may arrive split anywhere, since the state stays in the sender's Pending between calls.
// For 02 31 30 31 03 33, 02 opens the frame, 03 sets checkNext and 33 completes it.
void LineDecoder::add(LineSide from, Clock::time_point time, std::string_view bytes) {
    Pending& pending = from == LineSide::Library ? library_ : terminal_;
    for (const char byte : bytes) {
        // Only STX opens a frame. Inside one, ACK, NAK or another STX is collected like any other
        // byte.
        if (pending.bytes.empty() && byte != STX) {
            show(time, from,
                 byte == ACK   ? "ACK"
                 : byte == NAK ? "NAK"
                               : "byte " + hexByte(static_cast<unsigned char>(byte)) + " \"" +
                                     printable(std::string_view(&byte, 1)) + "\"");
            continue;
        }
        pending.bytes += byte;
        // Overwritten with each byte, so a frame carries the time of its last one.
        pending.time = time;
        if (pending.bytes.size() == 1) {
            continue;
        }
        // Tested before the comparison with ETX, so a check byte that happens to equal ETX still
        // ends the frame.
        if (pending.checkNext) {
            showFrame(from, pending, false);
        } else {
            pending.checkNext = byte == ETX;
        }
    }
}

// The library's frame comes first, whatever the times. Showing a frame empties its Pending, so a
// second flush adds nothing; bytes of that frame added later would be listed singly until the next
// STX.
void LineDecoder::flush() {
    for (const LineSide from : {LineSide::Library, LineSide::Terminal}) {
        Pending& pending = from == LineSide::Library ? library_ : terminal_;
        if (!pending.bytes.empty()) {
            showFrame(from, pending, true);
        }
    }
}

} // namespace ruvpos
