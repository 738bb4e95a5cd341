/*
 * Declares one class for each authorisation reply, holding its entries as texts in the storage of
 * Packeting. parse fills them from a terminal's frame, after which they are read through the
 * Packeting getters; the setters and build go the other way and compose a reply. The first four
 * entries are the same in each class, and the classes differ in the amount entries before the
 * card-holder field. Setter order is free, since build follows the layout table.
 */
#ifndef RUVPOS_CODEC_AUTHORISATIONMESSAGES_H
#define RUVPOS_CODEC_AUTHORISATIONMESSAGES_H

#include "Packeting.h"

namespace ruvpos {

// The authorisation replies, terminal to library. After the head (type, ECR
// number, operation code) every reply carries the terminal id (8), the
// bookkeeping period (6), the authorisation code (6) and the retrieval
// reference number (15), then its amount entries (12 each), and last the
// card-holder field: a 2-digit count n and n characters, stored whole.

// '5', the answer to '4': amount.
class Authorisation5 final : public Packeting {
  public:
    // Names the class in the calls to storeField and parsePayload, which would otherwise get the
    // same arguments from several reply classes.
    static constexpr const char typeText[] = "class Authorisation5 *";

    // Counted from the end of the head, the fixed entries begin at 0, 8, 14 and 20, the amount at
    // 35 and the card-holder field at 47 (8 + 6 + 6 + 15 = 35, plus 12).
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // The value includes its own count: for three characters it is 03ABC, five characters in all.
    // Being the one entry of variable length, it stands last, so the offsets of the others stay
    // fixed.
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// '7', the answer to '6': amount, cashback.
class Authorisation7 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class Authorisation7 *";

    // The second amount entry moves the card-holder field to offset 59 after the head: 35 for the
    // shared entries and 12 each for amount and cashback.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // Stands at offset 47 after the head, where a '5' already has its card-holder field, so the
    // two replies need different tables.
    void setCashback(const std::string& value) { storeField(Field::Cashback, value, typeText); }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// '9', the answer to '8': amount, loyalty premium.
class Authorisation9 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class Authorisation9 *";

    // Has the same widths as a '7', with the card-holder field again at 59; only the meaning of
    // the second amount entry differs.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    // Takes the place that the cashback has in a '7'. Cutting this reply with the table of '7'
    // would fit in length but store the premium as cashback.
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// 'B', the answer to 'A': amount, cashback, loyalty premium.
class AuthorisationB final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AuthorisationB *";

    // The longest reply, with eight entries: three amounts of 12 after the shared 35 put the
    // card-holder field at offset 71.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    void setCashback(const std::string& value) { storeField(Field::Cashback, value, typeText); }
    // Comes after the cashback, at offset 59, whereas in a '9' it follows the amount at 47.
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// 'D', the answer to 'C': loyalty premium.
class AuthorisationD final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AuthorisationD *";

    // Has the length of a '5', but the entry at offset 35 is a premium and not an amount, so it is
    // stored under another Field.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    // The only amount entry of this reply; there is no setAMount, as the layout has no place for
    // one.
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// 'F', the answer to 'E': the layout of 'D'.
class AuthorisationF final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AuthorisationF *";

    // Cuts by the table of 'D', so the premium is at offset 35 after the head and the card-holder
    // field at 47.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    void setLoyaltyPremium(const std::string& value) {
        storeField(Field::LoyaltyPremium, value, typeText);
    }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

// 'H', the answer to 'G': the layout of '5'.
class AuthorisationH final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AuthorisationH *";

    // Cuts by the table of '5'. The 'G' it answers carries a loyalty scheme, but the reply has no
    // entry for one.
    void parse(std::string frame) override;
    std::string build() const override;

    void setTerminalId(const std::string& value) { storeField(Field::TerminalId, value, typeText); }
    void setBookkeepingPeriod(const std::string& value) {
        storeField(Field::BookkeepingPeriod, value, typeText);
    }
    void setAuthorizationCode(const std::string& value) {
        storeField(Field::AuthorizationCode, value, typeText);
    }
    void setRetrievalReferenceNumber(const std::string& value) {
        storeField(Field::RetrievalReferenceNumber, value, typeText);
    }
    // The amount is the only 12-character entry here, at offset 35 after the head, directly before
    // the card-holder field.
    void setAMount(const std::string& value) { storeField(Field::AMount, value, typeText); }
    void setCardholderId(const std::string& value) {
        storeField(Field::CardholderId, value, typeText);
    }
};

} // namespace ruvpos

#endif
