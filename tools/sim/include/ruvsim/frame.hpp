// The simulator's own frame code: STX, payload, ETX, and a check byte that
// is the XOR of every payload byte and of ETX. It shares nothing with the
// library's codec, so that each checks the other.
#ifndef RUVSIM_FRAME_HPP
#define RUVSIM_FRAME_HPP

#include "ruvsim/layout.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvsim {

inline constexpr char stx = 0x02;
inline constexpr char etx = 0x03;
inline constexpr char ack = 0x06;
inline constexpr char nak = 0x15;

std::uint8_t checkByte(std::string_view payload);
std::string encodeFrame(std::string_view payload);

enum class Side { Library, Terminal };

using Clock = std::chrono::steady_clock;

struct FieldValue {
    Field field;
    std::string text;
};

// A frame as seen on the line, with its payload cut into the fields of its
// type's layout as far as the payload reaches.
struct Frame {
    Side from = Side::Library;
    std::string bytes;
    std::string payload;
    char type = 0;
    // The last byte matches the payload's XOR; false also when the frame
    // has no ETX before its last byte.
    bool checkOk = false;
    std::vector<FieldValue> fields;
    // When its last byte passed the terminal's end of the line: read there
    // for the library's frames, written for the terminal's. Unset for a
    // frame decoded from bytes alone.
    Clock::time_point time;

    std::optional<std::string> field(Field f) const;
};

// Best effort: never fails, so that broken frames can be recorded too. The
// payload runs from after STX to the ETX before the last byte or, when
// there is none, to the end.
Frame decodeFrame(std::string bytes, Side from);

// Reads a card-holder count as the protocol does: leading blanks and one
// sign allowed, digits up to the first other character, no digit gives 0.
int readCount(std::string_view text);

} // namespace ruvsim

#endif
