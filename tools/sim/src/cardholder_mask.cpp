#include "cardholder_mask.hpp"

#include "ruvsim/layout.hpp"

#include <cstdint>

namespace ruvsim::detail {
namespace {

// Where the library reads the card-holder count from, in a read of `type`:
// right after the fixed part that it reads first. 0 for a type without it.
std::size_t countRead(char type) {
    const std::size_t at = cardholderOffset(type);
    return at == 0 ? 0 : at + 1;
}

// Whether the read's byte `index` is one of the card-holder field's
// characters after its count, as the library cuts the payload.
bool inCardholder(const FrameRead& read, std::size_t index) {
    const std::size_t field = cardholderOffset(read.readType);
    if (field == 0)
        return false;
    std::size_t at = 0; // payload offset of the byte
    for (std::size_t i = 1; i < index; ++i)
        if (read.bytes[i] != stx && read.bytes[i] != etx)
            ++at;
    return at >= field + 2;
}

} // namespace

void CardholderMask::maskRead(const FrameRead& read) {
    const auto hidden = hiddenBytes(read);
    const std::size_t count = countRead(read.readType);
    const bool sound = isSound(read);
    std::uint8_t changed = 0;
    for (std::size_t i = 0; i < readAt_.size(); ++i) {
        const bool check = read.ended && i + 1 == read.bytes.size();
        const bool readsLength = count != 0 && (i == count || i == count + 1);
        char& byte = held_[readAt_[i].first].bytes[readAt_[i].second];
        if (check && sound) {
            byte = static_cast<char>(static_cast<std::uint8_t>(byte) ^ changed);
        } else if (hidden[i] && !readsLength) {
            const char mask =
                i > 0 && !check && !inCardholder(read, i) ? otherDigit : maskCharacter;
            // The first byte is no part of the check.
            if (i > 0)
                changed ^= static_cast<std::uint8_t>(byte ^ mask);
            byte = mask;
        }
    }
    readAt_.clear();
}

std::vector<Chunk> CardholderMask::add(const Chunk& chunk) {
    held_.push_back(chunk);
    std::string& bytes = held_.back().bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto role = reads_.next(chunk.from, bytes[i], chunk.time);
        if (chunk.from == Side::Library)
            continue;
        if (role != LineReads::Role::Read) {
            if (couldBeCardDigit(bytes[i]))
                bytes[i] = maskCharacter;
            continue;
        }
        readAt_.emplace_back(held_.size() - 1, i);
        if (reads_.current(Side::Terminal).ended)
            maskRead(reads_.current(Side::Terminal));
    }
    if (reads_.reading(Side::Terminal))
        return {};
    return std::exchange(held_, {});
}

std::vector<Chunk> CardholderMask::flush() {
    if (reads_.reading(Side::Terminal)) {
        maskRead(reads_.current(Side::Terminal));
        reads_.endRead(Side::Terminal);
    }
    return std::exchange(held_, {});
}

std::string CardholderMask::apply(Side from, const std::string& bytes) {
    std::vector<Chunk> chunks = add({from, Clock::now(), bytes});
    for (auto& chunk : flush())
        chunks.push_back(std::move(chunk));
    std::string masked;
    for (const auto& chunk : chunks)
        masked += chunk.bytes;
    return masked;
}

} // namespace ruvsim::detail
