#include "library_reads.hpp"

#include "ruvsim/layout.hpp"

#include <algorithm>

namespace ruvsim::detail {
namespace {

constexpr std::size_t countWidth = 2;
constexpr std::size_t visible = 4;
// STX and the type, read before the read type is known.
constexpr std::size_t head = 2;

bool hasCardholder(char type) {
    return cardholderOffset(type) != 0;
}

// The reply that a frame of the library's of `type` is owed; 0 for none.
char replyTo(char type) {
    if (type == '1')
        return '3';
    return isAmountType(type) ? static_cast<char>(type + 1) : 0;
}

// Bytes read after the head: for a type with card-holder data its fixed
// part before the count, for the others the rest of the payload, ETX and the
// check byte.
std::size_t fixedRead(char type) {
    return hasCardholder(type) ? payloadLength(type) - 1 - countWidth : payloadLength(type) + 1;
}

// The length of the read as far as its bytes so far tell.
std::size_t lengthSoFar(const FrameRead& read) {
    if (read.bytes.size() < head)
        return head;
    const std::size_t fixed = head + fixedRead(read.readType);
    if (!hasCardholder(read.readType))
        return fixed;
    if (read.bytes.size() < fixed + countWidth)
        return fixed + countWidth;
    const int count = readCount(std::string_view(read.bytes).substr(fixed, countWidth));
    return fixed + countWidth + (count >= 0 ? static_cast<std::size_t>(count) + 2 : 0);
}

// The end of the bytes between the first and the check byte.
std::size_t innerEnd(const FrameRead& read) {
    return read.ended ? read.bytes.size() - 1 : read.bytes.size();
}

int payloadCount(char type, const std::string& payload) {
    const std::size_t at = cardholderOffset(type);
    if (at == 0 || payload.size() <= at)
        return 0;
    return readCount(std::string_view(payload).substr(at, countWidth));
}

} // namespace

bool couldBeCardDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

std::size_t cardholderOffset(char type) {
    std::size_t at = 1;
    for (const auto& spec : layoutOf(type)) {
        if (spec.field == Field::Cardholder)
            return at;
        at += spec.width;
    }
    return 0;
}

std::string payloadOf(const FrameRead& read) {
    std::string payload;
    for (std::size_t i = 1; i < innerEnd(read); ++i)
        if (read.bytes[i] != stx && read.bytes[i] != etx)
            payload += read.bytes[i];
    return payload;
}

std::size_t droppedBytes(const FrameRead& read) {
    std::size_t dropped = 0;
    for (std::size_t i = 1; i < innerEnd(read); ++i)
        if (read.bytes[i] == stx || read.bytes[i] == etx)
            ++dropped;
    const bool closingEtx =
        read.ended && read.bytes.size() >= 3 && read.bytes[read.bytes.size() - 2] == etx;
    return closingEtx ? dropped - 1 : dropped;
}

std::size_t dueLength(const FrameRead& read) {
    return payloadLength(read.readType) +
           static_cast<std::size_t>(std::max(0, payloadCount(read.readType, payloadOf(read))));
}

bool isSound(const FrameRead& read) {
    const auto& b = read.bytes;
    return read.ended && b.size() >= 3 && b[b.size() - 2] == etx && droppedBytes(read) == 0 &&
           payloadOf(read).size() == dueLength(read);
}

std::vector<bool> hiddenBytes(const FrameRead& read) {
    const auto& b = read.bytes;
    std::vector<bool> hidden(b.size(), false);
    if (b.empty())
        return hidden;
    const bool sound = isSound(read);
    hidden[0] = couldBeCardDigit(b[0]);
    if (read.ended && b.size() > 1)
        hidden.back() = !sound && couldBeCardDigit(b.back());
    const std::string payload = payloadOf(read);
    const std::size_t field = cardholderOffset(read.readType) + countWidth;
    const int count = payloadCount(read.readType, payload);
    std::size_t at = 0; // payload offset of b[i]
    for (std::size_t i = 1; i < innerEnd(read); ++i) {
        if (b[i] == stx || b[i] == etx)
            continue;
        const bool inField = field > countWidth && at >= field &&
                             at < field + static_cast<std::size_t>(std::max(0, count));
        if (inField)
            hidden[i] = at + visible < field + static_cast<std::size_t>(count);
        else
            hidden[i] = !sound && at > 0 && couldBeCardDigit(b[i]) &&
                        !(field > countWidth && at >= field - countWidth && at < field);
        ++at;
    }
    return hidden;
}

bool LineReads::reading(Side from) const {
    return from == Side::Library ? libraryReading_ : terminalReading_;
}

LineReads::Role LineReads::next(Side from, char byte, Clock::time_point time) {
    if (from == Side::Terminal && !terminalReading_) {
        if (await_ == Await::Answer) {
            await_ = byte == ack ? Await::Frame : Await::Nothing;
            return Role::Answer;
        }
        if (await_ == Await::Frame) {
            await_ = Await::Nothing;
            expected_ = owed_;
            terminal_ = FrameRead{};
            terminalReading_ = true;
        }
    }
    if (!reading(from)) {
        if (byte != stx)
            return Role::Single;
        current(from) = FrameRead{};
        (from == Side::Library ? libraryReading_ : terminalReading_) = true;
        if (from == Side::Terminal)
            expected_ = 0;
    }
    readByte(from, byte, time);
    return Role::Read;
}

void LineReads::readByte(Side from, char byte, Clock::time_point time) {
    FrameRead& read = current(from);
    read.bytes += byte;
    read.time = time;
    if (read.bytes.size() == head) {
        const char expected = from == Side::Terminal ? expected_ : 0;
        const bool known = expected != 0 ? byte == expected : isMessageType(byte);
        read.readType = known ? byte : '2';
    }
    if (read.bytes.size() < lengthSoFar(read))
        return;
    read.ended = true;
    endRead(from);
    if (from == Side::Library)
        libraryFrameEnded();
}

void LineReads::endRead(Side from) {
    (from == Side::Library ? libraryReading_ : terminalReading_) = false;
}

// A read of the terminal's that goes on keeps the type it was started for,
// and the answer is looked for only once it has ended.
void LineReads::libraryFrameEnded() {
    if (const char owed = replyTo(library_.readType)) {
        owed_ = owed;
        await_ = Await::Answer;
    }
}

} // namespace ruvsim::detail
