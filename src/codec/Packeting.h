#ifndef RUVPOS_CODEC_PACKETING_H
#define RUVPOS_CODEC_PACKETING_H

#include "Field.h"

#include <array>
#include <string>

namespace ruvpos {

// Base of every message of the protocol. A payload starts with the message
// type, the 2-character ECR number and, from type '4' on, the operation
// code; the class's entries follow in the order of its layout, each at its
// fixed width, without separators.
//
// Messages are values: they are created empty, copied member by member and
// destroyed as their own class. The destructor is protected and not virtual,
// so a message cannot be destroyed through a Packeting pointer.
class Packeting {
  public:
    // Fills the object from a received frame (STX through the check byte).
    virtual void parse(std::string frame) = 0;
    // Returns the frame for the object's members; the object is not changed.
    virtual std::string build() const = 0;

    char getMessageType() const { return MessageType; }
    void setMessageType(char type) { MessageType = type; }
    const std::string& getEcrNumber() const { return EcrNumber; }
    char getOperationCode() const { return OperationCode; }

    // Validated; refusals carry no class prefix.
    void setEcrNumber(std::string value);
    void setOperationCode(char code) { OperationCode = code; }

    std::string getTerminalId() const { return entry(Field::TerminalId); }
    std::string getBookkeepingPeriod() const { return entry(Field::BookkeepingPeriod); }
    std::string getAuthorizationCode() const { return entry(Field::AuthorizationCode); }
    std::string getRetrievalReferenceNumber() const {
        return entry(Field::RetrievalReferenceNumber);
    }
    std::string getAMount() const { return entry(Field::AMount); }
    std::string getCashback() const { return entry(Field::Cashback); }
    std::string getLoyaltyPremium() const { return entry(Field::LoyaltyPremium); }
    std::string getLoyaltyScheme() const { return entry(Field::LoyaltyScheme); }
    std::string getCardholderId() const { return entry(Field::CardholderId); }
    std::string getCurrencyCode() const { return entry(Field::CurrencyCode); }
    std::string getOperatorNumber() const { return entry(Field::OperatorNumber); }
    std::string getAbortMessage() const { return entry(Field::AbortMessage); }

  protected:
    Packeting() = default;
    Packeting(const Packeting&) = default;
    Packeting& operator=(const Packeting&) = default;
    ~Packeting() = default;

    const std::string& entry(Field field) const { return Fields[indexOf(field)]; }

    // The setter of a message class: validates the value for its entry and
    // stores it. A refusal becomes "<typeText>: <refusal>"; the entry keeps
    // its previous value.
    void storeField(Field field, const std::string& value, const char* typeText);

    // Cuts a payload into the head and the entries of a layout, passing each
    // value to the entry's setter. The card-holder entry, when the layout has
    // it, comes last and takes as many characters as its count announces.
    void parsePayload(const std::string& payload, bool withOperationCode, Layout layout,
                      const char* typeText);

    // The payload of the head and the layout's entries as stored, framed.
    std::string buildLayout(bool withOperationCode, Layout layout) const;

    char MessageType = '\0';
    std::string EcrNumber;
    char OperationCode = '\0';
    std::array<std::string, FieldCount> Fields;
};

// Cuts at most `width` characters at `offset`. Past the end of the payload
// this is the position error, std::out_of_range("invalid string position").
std::string cutField(const std::string& payload, std::size_t offset, std::size_t width);

} // namespace ruvpos

#endif
