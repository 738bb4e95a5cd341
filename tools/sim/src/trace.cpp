/*
 * Turns the bytes of both ends of the line into readable trace text and hands it to the caller's
 * output function, one call per event. Each added byte goes through one reader that tells frame
 * bytes from lone ones: a lone byte is shown at once, a frame when its last byte has come, and
 * flush shows what is still open. A frame becomes a head line with type, size and check result,
 * then a line for each field its payload reaches. Unless card-holder data may be shown, hidden
 * bytes become asterisks before the fields are cut.
 */
#include "ruvsim/trace.hpp"

#include "library_reads.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace ruvsim {
namespace {

// Field names stand under the message type, values aligned after the
// longest name, RetrievalReferenceNumber.
constexpr const char* fieldIndent = "                        ";
// The longest name has 24 letters, so 25 leaves one space before the value.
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
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "\\x" + hexByte(byte);
    }
    return out;
}

const char* direction(Side from) {
    return from == Side::Library ? "ECR->POS" : "POS->ECR";
}

// A byte's value as a trace shows it: its hex, or "**" for a hidden digit.
std::string shownHex(char byte, bool hide) {
    return hide ? "**" : hexByte(static_cast<unsigned char>(byte));
}

// Right-aligned in nine columns with one decimal, so that the lines of a trace line up: 1234 ms
// gives "   1234.0 ms".
std::string milliseconds(Clock::duration since) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.1f ms",
                  std::chrono::duration<double, std::milli>(since).count());
    return text;
}

// Byte 0 is the start byte and byte 1 the type, so fewer than two bytes have no type to show. When
// the reader took the frame for another type, both are named, because the fields are cut by the
// read type.
std::string typeText(const detail::FrameRead& read) {
    if (read.bytes.size() < 2)
        return "empty frame";
    const char type = read.bytes[1];
    const std::string shown = type > ' ' && type < 0x7F
                                  ? std::string("'") + type + "'"
                                  : "0x" + hexByte(static_cast<unsigned char>(type));
    if (read.readType != type)
        return shown + " read as " + className(read.readType);
    return shown + " " + className(type);
}

// `hidden` tells, for each of the read's bytes, whether its value is shown.
std::string checkText(const detail::FrameRead& read, const std::vector<bool>& hidden) {
    if (!read.ended)
        return "no ETX and check byte";
    const auto& b = read.bytes;
    // XOR of everything after the start byte up to and including ETX, leaving out the check byte
    // itself. For 02 31 03 32 it is 31 ^ 03 = 32, which matches the last byte.
    std::uint8_t due = 0;
    for (std::size_t i = 1; i + 1 < b.size(); ++i)
        due ^= static_cast<std::uint8_t>(b[i]);
    const char sent = b.back();
    const std::string text = "check " + shownHex(sent, hidden.back());
    if (static_cast<std::uint8_t>(sent) == due)
        return text + " ok";
    return text + " WRONG, expected " + hexByte(due);
}

// The frame's head line, after the time and direction.
std::string headText(const detail::FrameRead& read, const std::vector<bool>& hidden, bool hide) {
    // The read must hold at least one byte, since its first is looked at without a check.
    const auto& b = read.bytes;
    std::string text = typeText(read) + ", " + std::to_string(b.size()) + " bytes";
    if (b[0] != stx)
        text += ", first byte " + shownHex(b[0], hidden[0]) + " taken as STX";
    text += ", " + checkText(read, hidden);
    if (read.ended && (b.size() < 3 || b[b.size() - 2] != etx))
        text += ", no ETX before the check byte";
    if (const std::size_t dropped = detail::droppedBytes(read))
        text += ", " + std::to_string(dropped) + " STX/ETX inside dropped";
    const std::size_t length = detail::payloadOf(read).size();
    if (b.size() > 1 && length != detail::dueLength(read))
        text += ", payload of " + std::to_string(length) + " bytes where " +
                std::to_string(detail::dueLength(read)) + " are due";
    if (hide && !detail::isSound(read))
        text += ", digits hidden";
    return text;
}

// The payload cut into the fields of the read type's layout, as far as it
// reaches; the card-holder field is its count and as many characters.
std::vector<std::pair<Field, std::string>> fieldsOf(char type, const std::string& payload,
                                                    const std::string& counted) {
    std::vector<std::pair<Field, std::string>> fields;
    // Offset 0 is the type byte, which belongs to no field.
    std::size_t at = 1;
    for (const auto& spec : layoutOf(type)) {
        if (at >= payload.size())
            break;
        std::size_t width = spec.width;
        // The count comes from `counted`, the unmasked payload, because asterisks in `payload`
        // could not be read as a number. A count of 16 gives a width of 18, and a negative result
        // is raised to 0 so that the field still takes its two count characters. `counted` must
        // reach as far as `payload`, or substr throws.
        if (spec.field == Field::Cardholder)
            width = 2 + static_cast<std::size_t>(
                            std::max(0, readCount(std::string_view(counted).substr(at, 2))));
        fields.emplace_back(spec.field, payload.substr(at, width));
        at += width;
    }
    return fields;
}

} // namespace

// An unknown type gives an empty string, not null, so callers can append the result directly.
const char* className(char type) {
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
    return "";
}

const char* responseMeaning(std::string_view code) {
    // The size must equal the number of entries: a spare slot would hold null pointers, and
    // comparing a code with one is undefined behaviour.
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
    // The whole code must match, so one cut short by the end of the payload falls through to the
    // undefined error.
    for (const auto& [c, meaning] : meanings)
        if (code == c)
            return meaning;
    return "undefined error";
}

class Tracer::Impl {
  public:
    Impl(Clock::time_point start, bool showCardholder, Output output)
        : start_(start), hide_(!showCardholder), output_(std::move(output)) {}

    // The two sides may interleave, since the current read is looked up by sender. A frame is
    // output only when it ends, so a lone byte from the other side can appear before it.
    void add(const Chunk& chunk) {
        for (const char byte : chunk.bytes) {
            const auto role = reads_.next(chunk.from, byte, chunk.time);
            if (role != detail::LineReads::Role::Read)
                show(chunk.time, chunk.from, singleText(byte));
            else if (reads_.current(chunk.from).ended)
                showRead(chunk.from, false);
        }
    }

    // The library's open frame comes out before the terminal's, whichever has the earlier time.
    void flush() {
        for (Side from : {Side::Library, Side::Terminal})
            if (reads_.reading(from))
                showRead(from, true);
    }

  private:
    // ACK and NAK are tested first; another byte that could be a card digit is withheld here too,
    // as it may be a stray part of a card number.
    std::string singleText(char byte) const {
        if (byte == ack)
            return "ACK";
        if (byte == nak)
            return "NAK";
        if (hide_ && detail::couldBeCardDigit(byte))
            return "byte ** (a digit)";
        return "byte " + hexByte(static_cast<unsigned char>(byte)) + " \"" +
               escaped(std::string(1, byte)) + "\"";
    }

    void show(Clock::time_point time, Side from, const std::string& text) {
        output_(milliseconds(time - start_) + "  " + direction(from) + "  " + text);
    }

    void showRead(Side from, bool unfinished) {
        const detail::FrameRead read = reads_.current(from);
        const auto hidden =
            hide_ ? detail::hiddenBytes(read) : std::vector<bool>(read.bytes.size(), false);
        // Masking swaps one byte for one asterisk in a copy, so positions stay the same while the
        // original remains available for the check byte, the lengths and the count.
        detail::FrameRead shownRead = read;
        for (std::size_t i = 0; i < shownRead.bytes.size(); ++i)
            if (hidden[i])
                shownRead.bytes[i] = '*';
        const std::string payload = detail::payloadOf(read);
        // Both cuts take their widths from the same unmasked payload, so index i means the same
        // field in each. The response code is looked up in the real one, because a masked code
        // would match no entry.
        const auto real = fieldsOf(read.readType, payload, payload);
        const auto shown = fieldsOf(read.readType, detail::payloadOf(shownRead), payload);
        std::string text = (unfinished ? "unfinished frame: " : "") + headText(read, hidden, hide_);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto& [field, value] = shown[i];
            std::string line = escaped(value);
            if (field == Field::ResponseCode)
                line += std::string(" (") + responseMeaning(real[i].second) + ")";
            char name[64];
            std::snprintf(name, sizeof name, "%-*s", nameWidth, fieldName(field));
            text += "\n" + std::string(fieldIndent) + name + line;
        }
        // The time is the read's own, not that of the chunk being added.
        show(read.time, from, text);
        // Flushing comes before the frame's end, so the read is closed by hand here; a frame that
        // ended is left to the reader.
        if (unfinished)
            reads_.endRead(from);
    }

    Clock::time_point start_;
    bool hide_;
    Output output_;
    detail::LineReads reads_;
};

Tracer::Tracer(Clock::time_point start, bool showCardholder, Output output)
    : impl_(std::make_unique<Impl>(start, showCardholder, std::move(output))) {}

// Defaulted here, not in the class, because destroying the owned Impl needs its complete type.
Tracer::~Tracer() = default;

void Tracer::add(const Chunk& chunk) {
    impl_->add(chunk);
}

void Tracer::flush() {
    impl_->flush();
}

} // namespace ruvsim
