/*
 * Turns the raw traffic of both directions into readable lines. Tracer::add() collects each side's
 * bytes separately until a frame is whole; showFrame() decodes it, describe() words it, and
 * output_ receives the text. Bytes outside a frame are shown at once, and flush() shows the frames
 * still unfinished. The lookups for message types and response codes supply the words in the
 * lines.
 */
#include "ruvsim/trace.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace ruvsim {
namespace {

// Field names stand under the message type, values aligned after the
// longest name, RetrievalReferenceNumber.
constexpr const char* fieldIndent = "                        ";
// The longest name has 24 characters, which leaves one space before the value.
constexpr int nameWidth = 25;

std::string hexByte(unsigned char byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Printable ASCII as it is, everything else as \xNN, so that a trace never
// puts control bytes on the screen.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed, and a byte from 0x80 up would then compare as negative. The
        // byte 0x03 comes out as \x03, while a backslash is left as it is.
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "\\x" + hexByte(byte);
    }
    return out;
}

const char* direction(Side from) {
    return from == Side::Library ? "ECR->POS" : "POS->ECR";
}

std::string typeText(char type) {
    if (type == 0)
        return "empty frame";
    // Gives "'3' AscAmount3" for a known type and "0x05 (no message type)" for an unprintable
    // unknown one.
    const std::string shown =
        type > ' ' && type < 0x7F ? std::string("'") + type + "'" : "0x" + hexByte(type);
    const char* name = className(type);
    return *name != 0 ? shown + " " + name : shown + " (no message type)";
}

std::string checkText(const Frame& frame) {
    const auto& b = frame.bytes;
    // The size test comes first because it keeps the index from wrapping. A frame cut off right
    // after its ETX also ends here, as its last byte but one is not the ETX.
    if (b.size() < 3 || b[b.size() - 2] != etx)
        return "no ETX and check byte";
    const auto sent = static_cast<unsigned char>(b.back());
    const auto due = checkByte(frame.payload);
    if (sent == due)
        return "check " + hexByte(sent) + " ok";
    return "check " + hexByte(sent) + " WRONG, expected " + hexByte(due);
}

// The payload length the frame's type and card-holder count call for.
std::size_t dueLength(const Frame& frame) {
    std::size_t due = payloadLength(frame.type);
    // The card-holder field opens with a two-digit count of the characters that follow: a count of
    // 16 adds 16 to the type's own length. A negative result of readCount is raised to 0, as it
    // would turn into a huge size in the cast.
    if (const auto cardholder = frame.field(Field::Cardholder))
        due += static_cast<std::size_t>(std::max(0, readCount(cardholder->substr(0, 2))));
    return due;
}

std::string milliseconds(Clock::duration since) {
    char text[32];
    // Nine places and the unit make 12 characters, which keeps the columns aligned until the
    // number outgrows them.
    std::snprintf(text, sizeof text, "%9.1f ms",
                  std::chrono::duration<double, std::milli>(since).count());
    return text;
}

} // namespace

const char* className(char type) {
    // The array size must match the entries. A spare slot would hold type 0 with a null name, and
    // className(0) would return that null.
    static const std::array<std::pair<char, const char*>, 19> names = {{
        {'1', "RequestApproval1"},     {'2', "AbortMessage2"},  {'3', "AscAmount3"},
        {'4', "SendAmount6"},          {'5', "Authorisation5"}, {'6', "SendAmount6"},
        {'7', "Authorisation7"},       {'8', "SendAmount8"},    {'9', "Authorisation9"},
        {'A', "SendAmountA"},          {'B', "AuthorisationB"}, {'C', "SendAmountC"},
        {'D', "AuthorisationD"},       {'E', "SendAmountE"},    {'F', "AuthorisationF"},
        {'G', "SendAmountG"},          {'H', "AuthorisationH"}, {'I', "ClosePeriodI"},
        {'J', "ClosePeriodResponseJ"},
    }};
    for (const auto& [t, name] : names)
        if (t == type)
            return name;
    // Empty rather than null, since typeText() reads the first character without a test.
    return "";
}

const char* responseMeaning(std::string_view code) {
    // Codes match exactly, case included. Here too the size must match the entries, since a spare
    // slot's null pointer would be compared as a string.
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
    for (const auto& [c, meaning] : meanings)
        if (code == c)
            return meaning;
    return "undefined error";
}

std::string maskedCardholder(std::string_view field) {
    constexpr std::size_t count = 2;
    constexpr std::size_t visible = 4;
    // With six characters or fewer there is nothing between the count and the last four, so the
    // field comes back whole. One of 18 keeps its first 2 and last 4 and shows 12 stars; the
    // length never changes.
    if (field.size() <= count + visible)
        return std::string(field);
    const std::size_t hidden = field.size() - count - visible;
    return std::string(field.substr(0, count)) + std::string(hidden, '*') +
           std::string(field.substr(count + hidden));
}

Tracer::Tracer(Clock::time_point start, bool showCardholder, Output output)
    : start_(start), showCardholder_(showCardholder), output_(std::move(output)) {}

std::string Tracer::describe(const Frame& frame) const {
    // The time, direction and two gaps take 12 + 2 + 8 + 2 = 24 characters, which is where
    // fieldIndent puts the field lines. showFrame() relies on this layout too.
    std::string text = milliseconds(frame.time - start_) + "  " + direction(frame.from) + "  " +
                       typeText(frame.type) + ", " + std::to_string(frame.bytes.size()) +
                       " bytes, " + checkText(frame);
    // Types that are no message have no due length to compare with; their payload is printed below
    // instead, unless it is just the type byte already shown.
    if (isMessageType(frame.type) && frame.payload.size() != dueLength(frame))
        text += ", payload of " + std::to_string(frame.payload.size()) + " bytes where " +
                std::to_string(dueLength(frame)) + " are due";
    if (!isMessageType(frame.type) && frame.payload.size() > 1)
        text += "\n" + std::string(fieldIndent) + "payload \"" + escaped(frame.payload) + "\"";
    for (const auto& value : frame.fields) {
        std::string shown = value.field == Field::Cardholder && !showCardholder_
                                ? maskedCardholder(value.text)
                                : value.text;
        // Escaping comes after masking: it makes one byte into four characters, which would shift
        // the part that stays visible.
        shown = escaped(shown);
        if (value.field == Field::ResponseCode)
            shown += std::string(" (") + responseMeaning(value.text) + ")";
        char name[64];
        std::snprintf(name, sizeof name, "%-*s", nameWidth, fieldName(value.field));
        text += "\n" + std::string(fieldIndent) + name + shown;
    }
    return text;
}

void Tracer::show(Clock::time_point time, Side from, const std::string& text) {
    output_(milliseconds(time - start_) + "  " + direction(from) + "  " + text);
}

void Tracer::showFrame(Side from, Pending& pending, bool unfinished) {
    Frame frame = decodeFrame(std::move(pending.bytes), from);
    frame.time = pending.time;
    // Clears the bytes and checkNext together, so the side's next byte is again judged as outside
    // a frame. The time has to be taken before this.
    pending = Pending{};
    const std::string text = describe(frame);
    if (!unfinished) {
        output_(text);
        return;
    }
    // The time and direction stay in front; the rest says it never ended.
    const std::size_t head = text.find(direction(from)) + 10;
    output_(text.substr(0, head) + "unfinished frame: " + text.substr(head));
}

void Tracer::add(const Chunk& chunk) {
    // Each side has its own buffer, so a frame is put together correctly even when the other
    // side's bytes come in between.
    Pending& pending = chunk.from == Side::Library ? library_ : terminal_;
    for (const char byte : chunk.bytes) {
        // An empty buffer means that no frame is open, and only STX opens one. Inside a frame,
        // ACK, NAK and a further STX are content.
        if (pending.bytes.empty() && byte != stx) {
            const std::string text = byte == ack   ? "ACK"
                                     : byte == nak ? "NAK"
                                                   : "byte " + hexByte(byte) + " \"" +
                                                         escaped(std::string(1, byte)) + "\"";
            show(chunk.time, chunk.from, text);
            continue;
        }
        pending.bytes += byte;
        // Overwritten with each byte, so a frame that came in several chunks shows the time of its
        // last one.
        pending.time = chunk.time;
        if (pending.bytes.size() == 1)
            continue;
        // The byte after ETX closes the frame whatever its value is.
        if (pending.checkNext)
            showFrame(chunk.from, pending, false);
        else
            pending.checkNext = byte == etx;
    }
}

void Tracer::flush() {
    for (Side from : {Side::Library, Side::Terminal}) {
        Pending& pending = from == Side::Library ? library_ : terminal_;
        // showFrame() empties the buffer, so a second flush shows nothing again.
        if (!pending.bytes.empty())
            showFrame(from, pending, true);
    }
}

} // namespace ruvsim
