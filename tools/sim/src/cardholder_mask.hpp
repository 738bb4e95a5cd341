// Masks the card-holder data in the terminal's bytes for a recording, by
// the trace's rule (see library_reads.hpp): every byte that a trace shows
// without its value is written as '*' (or as another digit, below), so
// that the recording holds no more of the card holder than the trace. Two kinds of byte keep their
// value all the same, because the library's reads depend on them and a replay must cut the frames
// where the original was cut: the two count characters that the library reads the card-holder
// field's length from, and the check byte of a sound frame, which is changed by the bits of the
// masked bytes so that a right one stays right and a wrong one stays wrong. The library's own bytes
// pass as they are.
//
// A chunk that holds bytes of a frame of the terminal's is held back until
// that frame has ended, as whether it is sound is known only then; the
// chunks after it are held behind it, so that the order stays.
#ifndef RUVSIM_CARDHOLDER_MASK_HPP
#define RUVSIM_CARDHOLDER_MASK_HPP

#include "library_reads.hpp"
#include "ruvsim/traffic.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ruvsim::detail {

// What takes a masked byte's place; in a frame that is not sound, a digit
// of a field before the card-holder field takes `otherDigit` instead, so
// that the library reads the replayed frame as it read the original (an ECR
// number "**" would be refused where "01" passed).
inline constexpr char maskCharacter = '*';
inline constexpr char otherDigit = '1';

class CardholderMask {
  public:
    // The chunks that are ready, masked, in the order they passed.
    std::vector<Chunk> add(const Chunk& chunk);
    // Every chunk still held, masked as far as what passed tells: for the
    // end of the line.
    std::vector<Chunk> flush();
    // The bytes of a whole line that ends after them, masked: add() and
    // flush() at once.
    std::string apply(Side from, const std::string& bytes);

  private:
    void maskRead(const FrameRead& read);

    LineReads reads_;
    std::vector<Chunk> held_;
    // Where each byte of the terminal's read that goes on stands in held_.
    std::vector<std::pair<std::size_t, std::size_t>> readAt_;
};

} // namespace ruvsim::detail

#endif
