/*
 * Declares one class for each amount layout, filled either entry by entry through setters or from
 * a received frame by parse. The setters store a value under its Field and build follows the
 * layout table, so the order of the setter calls does not affect the wire order. Each class has
 * setters for exactly the entries of its layout; the head has none here.
 */
#ifndef RUVPOS_CODEC_AMOUNTMESSAGES_H
#define RUVPOS_CODEC_AMOUNTMESSAGES_H

#include "Packeting.h"

namespace ruvpos {

// The amount messages, library to terminal: after the head (type, ECR number,
// operation code) each carries its entries at their fixed widths.

// '4' and '6': amount, currency, cashback (type '6' only: in '4' it stays
// empty and adds nothing), operator. The currency stands before the cashback.
class SendAmount6 final : public Packeting {
  public:
    // Passed with each stored value and each parsed payload, so that the shared code in Packeting
    // is told which message class it is working for.
    static constexpr const char typeText[] = "class SendAmount6 *";

    // The first payload byte decides how the rest is cut: '4' gives amount, currency, operator,
    // and anything else is read as a '6' with the cashback before the operator.
    void parse(std::string frame) override;
    // Uses the four-entry layout without looking at the type, and relies on an unset cashback
    // adding nothing.
    std::string build() const override;

    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // Leave this unset for a '4': a value here would be written between currency and operator,
    // where parse expects the operator of a '4'.
    void setCashback(const std::string& value) { storeField(Field::Cashback, value, typeText); }
    void setCurrencyCode(const std::string& value) {
        storeField(Field::CurrencyCode, value, typeText);
    }
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// '8': amount, loyalty premium, loyalty scheme, currency, operator.
class SendAmount8 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class SendAmount8 *";

    void parse(std::string frame) override;
    std::string build() const override;

    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // The premium comes straight after the amount in this message; in an 'A' the cashback stands
    // between the two.
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setLoyaltyScheme(const std::string& value) {
        storeField(Field::LoyaltyScheme, value, typeText);
    }
    void setCurrencyCode(const std::string& value) {
        storeField(Field::CurrencyCode, value, typeText);
    }
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// 'A': amount, cashback, loyalty premium, loyalty scheme, currency,
// operator.
class SendAmountA final : public Packeting {
  public:
    static constexpr const char typeText[] = "class SendAmountA *";

    // Cuts six entries, the longest of the amount layouts.
    void parse(std::string frame) override;
    std::string build() const override;

    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // The cashback directly follows the amount here, whereas in a '6' the currency comes between
    // them, so the two layouts cannot share a table.
    void setCashback(const std::string& value) { storeField(Field::Cashback, value, typeText); }
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setLoyaltyScheme(const std::string& value) {
        storeField(Field::LoyaltyScheme, value, typeText);
    }
    void setCurrencyCode(const std::string& value) {
        storeField(Field::CurrencyCode, value, typeText);
    }
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// 'C': loyalty premium, loyalty scheme, operator; the one amount message
// without a currency code.
class SendAmountC final : public Packeting {
  public:
    static constexpr const char typeText[] = "class SendAmountC *";

    // Cuts three entries, as for a '4', but only the operator is common to both; the first two are
    // premium and scheme instead of amount and currency.
    void parse(std::string frame) override;
    std::string build() const override;

    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setLoyaltyScheme(const std::string& value) {
        storeField(Field::LoyaltyScheme, value, typeText);
    }
    // Follows the scheme directly, since there is no currency entry between them as in an 'E'.
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// 'E': loyalty premium, loyalty scheme, currency, operator.
class SendAmountE final : public Packeting {
  public:
    static constexpr const char typeText[] = "class SendAmountE *";

    void parse(std::string frame) override;
    std::string build() const override;

    // Takes the first place after the head, because this message carries a premium and no amount.
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setLoyaltyScheme(const std::string& value) {
        storeField(Field::LoyaltyScheme, value, typeText);
    }
    // The currency is what sets this layout apart from that of 'C': it is inserted between scheme
    // and operator, making four entries instead of three.
    void setCurrencyCode(const std::string& value) {
        storeField(Field::CurrencyCode, value, typeText);
    }
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// 'G': amount, loyalty scheme, currency, operator.
class SendAmountG final : public Packeting {
  public:
    static constexpr const char typeText[] = "class SendAmountG *";

    void parse(std::string frame) override;
    std::string build() const override;

    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // The scheme travels without a premium here, the only such case among these classes, and so
    // follows the amount directly.
    void setLoyaltyScheme(const std::string& value) {
        storeField(Field::LoyaltyScheme, value, typeText);
    }
    void setCurrencyCode(const std::string& value) {
        storeField(Field::CurrencyCode, value, typeText);
    }
    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

} // namespace ruvpos

#endif
