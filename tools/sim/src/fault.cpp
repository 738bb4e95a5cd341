/*
 * Turns the text of a fault, POINT:KIND with optional arguments, into a Fault and a Fault back
 * into such text. parseFault() splits the text and looks up the point, parseKind() reads the
 * arguments and calls the factory of the kind, and fitsPoint() then decides whether that kind may
 * stand at that point. The factories check nothing themselves, so a Fault built directly has to be
 * put through fitsPoint() by whoever takes it.
 */
#include "ruvsim/fault.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace ruvsim {
namespace {

// Read in both directions, by pointName() and parseFault(). A point without a row here is shown as
// "?" and cannot be parsed.
const std::array<std::pair<FaultPoint, const char*>, 4> pointNames = {{
    {FaultPoint::ApprovalAnswer, "approval"},
    {FaultPoint::AmountRequest, "request"},
    {FaultPoint::AmountAnswer, "answer"},
    {FaultPoint::Reply, "reply"},
}};

// Members that the kind does not use keep the defaults of Fault; each factory sets only its own.
Fault make(FaultPoint point, Fault::Kind kind) {
    Fault fault;
    fault.point = point;
    fault.kind = kind;
    return fault;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0x95 would shift to a negative index; as unsigned
        // it gives '9' and '5'.
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// Two digits make one byte, so "1502" gives 0x15 0x02. Empty text and an odd number of digits are
// refused.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops without an error at the first character that is no digit, so "1G" would
        // pass as 1 if the end were not compared.
        if (ec != std::errc() || end != hex.data() + i + 2)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Decimal digits only: a sign, a trailing unit as in "30ms" and a number too large for size_t all
// give nothing.
std::optional<std::size_t> toSize(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits at the first `parts - 1` colons; the last part keeps any further
// colons, so that a field's text may contain them.
std::vector<std::string_view> split(std::string_view text, std::size_t parts) {
    // The parts are views into the caller's text and live no longer than it does. There is at
    // least one, and fewer than asked for when colons run out, so callers check the size.
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos)
            break;
        out.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    out.push_back(text);
    return out;
}

// hasRest tells "reply:check" from "reply:check:", which both leave rest empty: the first is a
// fault, the second is refused.
std::optional<Fault> parseKind(FaultPoint point, std::string_view kind, std::string_view rest,
                               bool hasRest) {
    // In "reply:field:NAME:a:b" rest is "NAME:a:b", which splits into the name and the text "a:b".
    const auto args = split(rest, 2);
    if (kind == "nak" && !hasRest)
        return Fault::nak(point);
    if (kind == "silence" && !hasRest)
        return Fault::silence(point);
    if (kind == "check" && !hasRest)
        return Fault::wrongCheck(point);
    if (!hasRest)
        return std::nullopt;
    if (kind == "bytes") {
        if (auto bytes = fromHex(rest))
            return Fault::answer(point, *bytes);
    } else if (kind == "abort") {
        // The second argument is optional: "abort:30" leaves ecr empty, "abort:30:02" sets it to
        // "02".
        return Fault::abort(point, std::string(args[0]),
                            args.size() > 1 ? std::string(args[1]) : std::string());
    } else if (kind == "type" && rest.size() == 1) {
        return Fault::otherType(point, rest[0]);
    } else if (kind == "field" && args.size() == 2) {
        if (auto field = fieldFromName(args[0]))
            return Fault::fieldText(point, *field, std::string(args[1]));
    } else if (kind == "count") {
        return Fault::cardholderCount(point, std::string(rest));
    } else if (kind == "insert" && args.size() == 2) {
        // The offset is decimal and the byte is hex, so "insert:10:02" puts 0x02 at offset 10.
        const auto offset = toSize(args[0]);
        const auto byte = fromHex(args[1]);
        if (offset && byte && byte->size() == 1)
            return Fault::insertByte(point, *offset, (*byte)[0]);
    } else if (kind == "cut") {
        if (auto bytes = toSize(rest))
            return Fault::cutAndHangUp(point, *bytes);
    } else if (kind == "start") {
        const auto byte = fromHex(rest);
        if (byte && byte->size() == 1)
            return Fault::startByte(point, (*byte)[0]);
    } else if (kind == "delay") {
        if (auto milliseconds = toSize(rest))
            return Fault::delay(point, *milliseconds);
    }
    // Unknown kinds end here, and so do known ones whose arguments did not read.
    return std::nullopt;
}

} // namespace

const char* pointName(FaultPoint point) {
    for (const auto& [p, name] : pointNames)
        if (p == point)
            return name;
    return "?";
}

// At these two points the terminal sends a bare answer such as ACK, at the others a whole frame;
// fitsPoint() sorts the kinds by this.
bool isAnswerPoint(FaultPoint point) {
    return point == FaultPoint::ApprovalAnswer || point == FaultPoint::AmountAnswer;
}

Fault Fault::answer(FaultPoint point, std::string bytes) {
    Fault fault = make(point, Kind::Answer);
    fault.text = std::move(bytes);
    return fault;
}

Fault Fault::nak(FaultPoint point) {
    // NAK (0x15) has no kind of its own, so describe() shows it as "bytes:15".
    return answer(point, std::string(1, '\x15'));
}

Fault Fault::silence(FaultPoint point) {
    return make(point, Kind::Silence);
}

Fault Fault::abort(FaultPoint point, std::string code, std::string ecr) {
    Fault fault = make(point, Kind::Abort);
    fault.text = std::move(code);
    fault.ecr = std::move(ecr);
    return fault;
}

Fault Fault::otherType(FaultPoint point, char type) {
    Fault fault = make(point, Kind::OtherType);
    fault.type = type;
    return fault;
}

Fault Fault::wrongCheck(FaultPoint point) {
    return make(point, Kind::WrongCheck);
}

Fault Fault::fieldText(FaultPoint point, Field field, std::string text) {
    Fault fault = make(point, Kind::FieldText);
    fault.field = field;
    fault.text = std::move(text);
    return fault;
}

Fault Fault::cardholderCount(FaultPoint point, std::string count) {
    Fault fault = make(point, Kind::CardholderCount);
    fault.text = std::move(count);
    return fault;
}

// count holds an offset here, a number of bytes in cutAndHangUp() and milliseconds in delay();
// only kind tells which.
Fault Fault::insertByte(FaultPoint point, std::size_t offset, char byte) {
    Fault fault = make(point, Kind::InsertByte);
    fault.count = offset;
    fault.byte = byte;
    return fault;
}

Fault Fault::cutAndHangUp(FaultPoint point, std::size_t bytes) {
    Fault fault = make(point, Kind::CutAndHangUp);
    fault.count = bytes;
    return fault;
}

Fault Fault::delay(FaultPoint point, std::size_t milliseconds) {
    Fault fault = make(point, Kind::Delay);
    fault.count = milliseconds;
    return fault;
}

Fault Fault::startByte(FaultPoint point, char byte) {
    Fault fault = make(point, Kind::StartByte);
    fault.byte = byte;
    return fault;
}

bool Fault::fitsPoint() const {
    switch (kind) {
    case Kind::Silence:
    case Kind::Delay:
        return true;
    case Kind::Answer:
        return isAnswerPoint(point);
    case Kind::OtherType:
        return !isAnswerPoint(point) && isMessageType(type);
    // The remaining kinds alter a frame, so "approval:abort:30" does not fit. A kind added to the
    // enum lands here too, unless it gets a case above.
    default:
        return !isAnswerPoint(point);
    }
}

std::string Fault::describe() const {
    // This local hides the member of the same name, hence this->text below for the fault's own
    // text.
    std::string text = pointName(point);
    text += ':';
    switch (kind) {
    case Kind::Answer:
        return text + "bytes:" + toHex(this->text);
    case Kind::Silence:
        return text + "silence";
    case Kind::Abort:
        // An empty ecr is left out with its colon, which parseKind() reads back as an empty ecr.
        return text + "abort:" + this->text + (ecr.empty() ? "" : ":" + ecr);
    case Kind::OtherType:
        return text + "type:" + type;
    case Kind::WrongCheck:
        return text + "check";
    case Kind::FieldText:
        return text + "field:" + fieldName(field) + ":" + this->text;
    case Kind::CardholderCount:
        return text + "count:" + this->text;
    case Kind::InsertByte:
        return text + "insert:" + std::to_string(count) + ":" + toHex(std::string(1, byte));
    case Kind::CutAndHangUp:
        return text + "cut:" + std::to_string(count);
    case Kind::Delay:
        return text + "delay:" + std::to_string(count);
    case Kind::StartByte:
        return text + "start:" + toHex(std::string(1, byte));
    }
    return text;
}

std::optional<Fault> parseFault(std::string_view text) {
    // Three parts at most: the point, the kind and all the arguments together, which parseKind()
    // splits as the kind requires.
    const auto parts = split(text, 3);
    if (parts.size() < 2)
        return std::nullopt;
    for (const auto& [point, name] : pointNames) {
        if (parts[0] != name)
            continue;
        auto fault = parseKind(point, parts[1], parts.size() > 2 ? parts[2] : std::string_view(),
                               parts.size() > 2);
        // "reply:nak" reads well but is dropped here, as a bare answer cannot stand in for a
        // frame. The names differ, so no later row could match.
        if (fault && fault->fitsPoint())
            return fault;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ruvsim
