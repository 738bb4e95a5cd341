#ifndef RUVPOS_CODEC_OPENINGMESSAGES_H
#define RUVPOS_CODEC_OPENINGMESSAGES_H

#include "Packeting.h"

namespace ruvpos {

// '1', library to terminal: opens every dialogue. Payload: type, ECR number.
class RequestApproval1 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class RequestApproval1 *";

    void parse(std::string frame) override;
    // Refuses with "Packet is not valid" unless the payload is 3 characters,
    // which only an ECR number that was never set prevents.
    std::string build() const override;
};

// '2', terminal to library: breaks the dialogue off. Payload: type, ECR
// number, 2-character response code.
class AbortMessage2 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AbortMessage2 *";

    void parse(std::string frame) override;
    std::string build() const override;

    void setAbortMessage(const std::string& value) {
        storeField(Field::AbortMessage, value, typeText);
    }

    // The windows-1251 text of the response code held in the entry.
    std::string getResponseText() const;
};

// The windows-1251 text of a response code; "Neopredelena greshka." for a
// code the table does not hold.
std::string responseText(const std::string& code);

// The response code whose text reports a terminal that does not answer.
constexpr const char noTerminalCode[] = "98";

// '3', terminal to library: the terminal asks for the amount. Payload: type,
// ECR number.
class AscAmount3 final : public Packeting {
  public:
    static constexpr const char typeText[] = "class AscAmount3 *";

    void parse(std::string frame) override;
    std::string build() const override;
};

} // namespace ruvpos

#endif
