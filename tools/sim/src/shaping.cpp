/*
 * Builds one frame in stages and notes which faults took effect. Faults first settle the type,
 * then replace field texts, then insert bytes into the payload; encodeFrame() frames the result,
 * and the remaining faults alter the finished bytes. The stage decides the effect: earlier changes
 * are framed like genuine content, later ones are not.
 */
#include "shaping.hpp"

#include "ruvsim/frame.hpp"

#include <algorithm>
#include <optional>

namespace ruvsim::detail {
namespace {

// 7 gives "07". From 100 on there would be three digits, so callers must stay below that, as
// validatePlan() ensures for a plan's card-holder text.
std::string twoDigits(std::size_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

Shaped shapeFrame(char type, const FieldValues& values, const std::vector<Fault>& faults) {
    using Kind = Fault::Kind;
    Shaped out;
    std::string ecr = values(Field::EcrNumber);
    std::optional<std::string> code;
    // When several of these faults are given, the last one sets the type. An abort is a proper
    // message in itself, so it counts as replaced but not as tampered.
    for (const auto& fault : faults) {
        if (fault.kind == Kind::Abort) {
            type = '2';
            code = fault.text;
            if (!fault.ecr.empty())
                ecr = fault.ecr;
        } else if (fault.kind == Kind::OtherType) {
            type = fault.type;
            out.tampered = true;
        } else {
            continue;
        }
        out.replaced = true;
        out.applied.push_back(fault);
    }

    // Only FieldText faults name their field; for other kinds the caller picks the moment. The
    // last match wins, but all are noted as applied.
    auto overrides = [&](Field field, Kind kind, std::string& text) {
        for (const auto& fault : faults)
            if (fault.kind == kind && (kind != Kind::FieldText || fault.field == field)) {
                text = fault.text;
                out.applied.push_back(fault);
                out.tampered = true;
            }
    };
    std::string payload(1, type);
    for (const auto& spec : layoutOf(type)) {
        std::string text = spec.field == Field::EcrNumber              ? ecr
                           : spec.field == Field::ResponseCode && code ? *code
                                                                       : values(spec.field);
        if (spec.field == Field::Cardholder) {
            std::string count = twoDigits(text.size());
            overrides(spec.field, Kind::CardholderCount, count);
            // "1234" becomes "041234". A count fault of "09" makes it "091234" with the characters
            // unchanged, while a FieldText fault below replaces count and characters together.
            text = count + text;
        }
        overrides(spec.field, Kind::FieldText, text);
        payload += text;
    }
    for (const auto& fault : faults)
        if (fault.kind == Kind::InsertByte) {
            // A position beyond the payload means its end.
            payload.insert(std::min(fault.count, payload.size()), 1, fault.byte);
            out.applied.push_back(fault);
            out.tampered = true;
        }

    out.bytes = encodeFrame(payload);
    // Another first byte leaves the frame as it was otherwise: the library
    // owes it the same answer.
    for (const auto& fault : faults)
        if (fault.kind == Kind::StartByte) {
            out.bytes.front() = fault.byte;
            out.applied.push_back(fault);
        }
    for (const auto& fault : faults) {
        if (fault.kind == Kind::WrongCheck) {
            // Flipping one bit makes the last byte differ from the right one whatever its value.
            out.bytes.back() = static_cast<char>(out.bytes.back() ^ 0x01);
        } else if (fault.kind == Kind::CutAndHangUp) {
            // The limit matters because resize() would fill up a shorter frame with zero bytes.
            out.bytes.resize(std::min(fault.count, out.bytes.size()));
            out.hangUp = true;
        } else {
            continue;
        }
        out.applied.push_back(fault);
        out.tampered = true;
    }
    return out;
}

} // namespace ruvsim::detail
