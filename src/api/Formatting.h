#ifndef RUVPOS_API_FORMATTING_H
#define RUVPOS_API_FORMATTING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ruvpos {

// The host's number as decimal text right-aligned in `width` characters, the
// free places on the left filled with '0'. A minus sign stands after the
// fill (-5 in 4 gives "00-5"); a longer number is written whole and refused
// later by the entry that it feeds.
std::string formatNumber(std::int32_t value, std::size_t width);

} // namespace ruvpos

#endif
