// Faults the simulated terminal injects on cue.
//
// A dialogue has four points at which the terminal speaks: two answers,
// where a terminal sends ACK, and two frames. A fault names its point and
// what the terminal does there instead of the right thing.
#ifndef RUVSIM_FAULT_HPP
#define RUVSIM_FAULT_HPP

#include "ruvsim/layout.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ruvsim {

enum class FaultPoint {
    ApprovalAnswer, // the answer to the request for approval '1'
    AmountRequest,  // the amount request frame '3'
    AmountAnswer,   // the answer to the amount message or closing request
    Reply,          // the authorisation reply or the closing reply
};

// "approval", "request", "answer", "reply".
const char* pointName(FaultPoint point);
bool isAnswerPoint(FaultPoint point);

struct Fault {
    enum class Kind {
        Answer,          // answer points: these bytes instead of ACK
        Silence,         // any point: nothing more until stop or sync
        Abort,           // frame points: an abort message '2' instead
        OtherType,       // frame points: a frame of another type instead
        WrongCheck,      // frame points: the check byte is off by one bit
        FieldText,       // frame points: one field sent as this text
        CardholderCount, // frame points: the count characters sent as this text
        InsertByte,      // frame points: a byte inserted into the payload
        CutAndHangUp,    // frame points: only the first bytes, then hang up
        Delay,           // any point: the right thing, but only after a pause
        StartByte,       // frame points: this byte in place of STX
    };

    FaultPoint point = FaultPoint::Reply;
    Kind kind = Kind::Silence;
    // Answer: the bytes; Abort: the response code; FieldText: the field's
    // text, count included for the card-holder field; CardholderCount: the
    // count characters.
    std::string text;
    // Abort: the ECR number to send; empty echoes the library's.
    std::string ecr;
    Field field = Field::EcrNumber; // FieldText
    char type = 0;                  // OtherType
    char byte = 0;                  // InsertByte, StartByte
    // InsertByte: payload offset the byte goes before; CutAndHangUp: bytes
    // of the frame that are sent; Delay: milliseconds of the pause.
    std::size_t count = 0;

    static Fault answer(FaultPoint point, std::string bytes);
    static Fault nak(FaultPoint point);
    static Fault silence(FaultPoint point);
    static Fault abort(FaultPoint point, std::string code, std::string ecr = {});
    static Fault otherType(FaultPoint point, char type);
    static Fault wrongCheck(FaultPoint point);
    static Fault fieldText(FaultPoint point, Field field, std::string text);
    static Fault cardholderCount(FaultPoint point, std::string count);
    static Fault insertByte(FaultPoint point, std::size_t offset, char byte);
    static Fault cutAndHangUp(FaultPoint point, std::size_t bytes);
    static Fault delay(FaultPoint point, std::size_t milliseconds);
    static Fault startByte(FaultPoint point, char byte);

    // Whether the kind can happen at its point.
    bool fitsPoint() const;
    // The fault in the syntax parseFault reads, for example "reply:abort:17".
    std::string describe() const;
};

// Reads POINT:KIND[:ARG...], where POINT is approval, request, answer or
// reply, and KIND one of: nak, bytes:HEX, silence, abort:CODE[:ECR],
// type:CHAR, check, field:NAME:TEXT, count:TEXT, insert:OFFSET:HEX, cut:N,
// delay:MS, start:HEX.
// Nothing for a text that does not read as a fault that fits its point.
std::optional<Fault> parseFault(std::string_view text);

} // namespace ruvsim

#endif
