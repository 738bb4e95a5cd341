#include "ruvsim/recording.hpp"

#include "cardholder_mask.hpp"
#include "hex.hpp"

#include <charconv>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace ruvsim {
namespace {

constexpr const char* header =
    "# ruvpos-sim recording: seconds since the start, direction, bytes in hex";

const char* directionName(Side from) {
    return from == Side::Library ? "ECR>POS" : "POS>ECR";
}

std::optional<std::chrono::microseconds> readSeconds(const std::string& text) {
    // +S.UUUUUU: whole seconds, then up to six decimals.
    if (text.size() < 2 || text[0] != '+')
        return std::nullopt;
    const std::size_t point = text.find('.');
    // In "+1.25" the point is at 2, so one character is taken after the plus. "+.5" leaves this
    // empty and is refused, and so is "+5." for its missing decimals.
    const std::string whole = text.substr(1, point == std::string::npos ? point : point - 1);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() || fraction.size() > 6 || (point != std::string::npos && fraction.empty()))
        return std::nullopt;
    // Zeros on the right give the decimals their weight: "25" becomes "250000", so "+1.25" comes
    // to 1250000 microseconds.
    fraction.resize(6, '0');
    long long seconds = 0;
    long long micros = 0;
    for (const auto& [digits, value] : {std::pair{&whole, &seconds}, {&fraction, &micros}}) {
        const char* end = digits->data() + digits->size();
        const auto [at, ec] = std::from_chars(digits->data(), end, *value);
        // from_chars stops without an error at the first character that is no digit, so only the
        // end position shows up a text like "1x".
        if (ec != std::errc() || at != end)
            return std::nullopt;
    }
    return std::chrono::microseconds(seconds * 1'000'000 + micros);
}

std::optional<char> readHexByte(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value, 16);
    // The parser itself would also take "a" or "00a"; the size check holds a byte to exactly two
    // digits.
    if (text.size() != 2 || ec != std::errc() || at != end)
        return std::nullopt;
    return static_cast<char>(value);
}

} // namespace

std::string recordLine(const Chunk& chunk, Clock::time_point start) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(chunk.time - start);
    char time[32];
    // The remainder is padded to six digits: 1050000 microseconds become +1.050000, where without
    // the padding they would read as +1.50000.
    std::snprintf(time, sizeof time, "+%lld.%06lld",
                  static_cast<long long>(since.count() / 1'000'000),
                  static_cast<long long>(since.count() % 1'000'000));
    return std::string(time) + " " + directionName(chunk.from) + " " +
           detail::spacedHex(chunk.bytes);
}

std::vector<RecordedChunk> readRecording(std::istream& in) {
    std::vector<RecordedChunk> chunks;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string time;
        // Skipped lines still count in number, so errors give the line as an editor shows it.
        if (!(words >> time) || time[0] == '#')
            continue;
        // Throws whatever it is given, so the code after a failed check can rely on the value
        // being there.
        const auto fail = [&](const std::string& what) {
            throw std::invalid_argument("line " + std::to_string(number) + ": " + what);
        };
        RecordedChunk chunk;
        const auto at = readSeconds(time);
        if (!at)
            fail("not a time: " + time);
        chunk.at = *at;
        std::string direction;
        words >> direction;
        if (direction == directionName(Side::Library))
            chunk.from = Side::Library;
        else if (direction == directionName(Side::Terminal))
            chunk.from = Side::Terminal;
        else
            fail("not ECR>POS or POS>ECR: " + direction);
        for (std::string hex; words >> hex;) {
            const auto byte = readHexByte(hex);
            if (!byte)
                fail("not a byte: " + hex);
            chunk.bytes += *byte;
        }
        if (chunk.bytes.empty())
            fail("no bytes");
        // Equal times pass. A replay that keeps the timing subtracts neighbouring times, and this
        // order keeps those gaps from being negative.
        if (!chunks.empty() && chunk.at < chunks.back().at)
            fail("goes back in time");
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

class Recorder::Mask : public detail::CardholderMask {};

Recorder::Recorder(std::ostream& out, Clock::time_point start, bool showCardholder)
    : out_(out), start_(start), mask_(showCardholder ? nullptr : std::make_unique<Mask>()) {
    // Each line is flushed as it is written, so the recording can be followed while it grows.
    out_ << header << '\n'
         << (mask_ ? "# card-holder data masked: its count and last four characters are kept"
                   : "# card-holder data whole (--show-cardholder)")
         << '\n'
         << std::flush;
}

Recorder::~Recorder() {
    finish();
}

void Recorder::add(const Chunk& chunk) {
    if (!mask_) {
        out_ << recordLine(chunk, start_) << '\n' << std::flush;
        return;
    }
    write(mask_->add(chunk));
}

void Recorder::finish() {
    if (mask_)
        write(mask_->flush());
}

void Recorder::write(const std::vector<Chunk>& chunks) {
    for (const auto& chunk : chunks)
        out_ << recordLine(chunk, start_) << '\n';
    out_ << std::flush;
}

} // namespace ruvsim
