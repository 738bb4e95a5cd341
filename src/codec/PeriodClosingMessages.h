#ifndef RUVPOS_CODEC_PERIODCLOSINGMESSAGES_H
#define RUVPOS_CODEC_PERIODCLOSINGMESSAGES_H

#include "Packeting.h"

namespace ruvpos {

// The period closing: the library's request 'I' in place of an amount
// message, and the terminal's reply 'J'.

// 'I': head and operator number.
class ClosePeriodI final : public Packeting {
  public:
    static constexpr const char typeText[] = "class ClosePeriodI *";

    void parse(std::string frame) override;
    std::string build() const override;

    void setOperatorNumber(const std::string& value) {
        storeField(Field::OperatorNumber, value, typeText);
    }
};

// 'J': head, terminal id, bookkeeping period, and two entries with the
// widths of the authorisation code and the retrieval reference number.
class ClosePeriodResponseJ final : public Packeting {
  public:
    static constexpr const char typeText[] = "class ClosePeriodResponseJ *";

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
};

} // namespace ruvpos

#endif
