#ifndef RUVPOS_CODEC_FIELD_H
#define RUVPOS_CODEC_FIELD_H

#include <array>
#include <cstddef>

namespace ruvpos {

// The twelve text entries a message can carry, in their index order. A
// message class uses those of its layout; the others stay empty.
enum class Field : std::size_t {
    TerminalId,
    BookkeepingPeriod,
    AuthorizationCode,
    RetrievalReferenceNumber,
    AMount,
    Cashback,
    LoyaltyPremium,
    LoyaltyScheme,
    CardholderId,
    CurrencyCode,
    OperatorNumber,
    AbortMessage,
};

constexpr std::size_t FieldCount = 12;

constexpr std::size_t indexOf(Field field) {
    return static_cast<std::size_t>(field);
}

// The entries of a message after its head, in wire order: a view of a
// constant array that each message family keeps.
class Layout {
  public:
    constexpr Layout() = default;
    template <std::size_t N>
    constexpr Layout(const std::array<Field, N>& fields) : first_(fields.data()), size_(N) {}

    constexpr const Field* begin() const { return first_; }
    constexpr const Field* end() const { return first_ + size_; }

  private:
    const Field* first_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace ruvpos

#endif
