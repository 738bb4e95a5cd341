// Bytes as hex text for messages: "02 31 30".
#ifndef RUVSIM_HEX_HPP
#define RUVSIM_HEX_HPP

#include <string>
#include <string_view>

namespace ruvsim::detail {

std::string spacedHex(std::string_view bytes);

} // namespace ruvsim::detail

#endif
