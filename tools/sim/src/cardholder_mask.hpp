// Masks the card-holder data in the terminal's frames as the bytes pass, as
// the trace shows it: the count and the last four characters stay, the rest
// become '*'. The check byte of a masked frame is changed by the same bits,
// so that a right one stays right and a wrong one stays wrong, and the
// masked bytes still play to the library as the terminal's frames.
//
// It works byte by byte, so a frame may be split across any chunks.
#ifndef RUVSIM_CARDHOLDER_MASK_HPP
#define RUVSIM_CARDHOLDER_MASK_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace ruvsim::detail {

class CardholderMask {
  public:
    // The next bytes from the terminal, masked.
    std::string apply(std::string bytes);

  private:
    void payloadByte(char& byte);

    enum class State { Outside, Payload, Check };
    State state_ = State::Outside;
    std::size_t at_ = 0;       // payload bytes before this one
    std::size_t fieldAt_ = 0;  // where the count starts; 0 for no card-holder field
    std::string count_;        // its two characters
    std::size_t hidden_ = 0;   // how many characters after the count are masked
    std::uint8_t changed_ = 0; // the XOR of every masked byte with its '*'
};

} // namespace ruvsim::detail

#endif
