/*
 * Moves messages between payload strings and the members of the classes derived from Packeting.
 * parsePayload walks a layout, cutting with cutField and storing through storeField, so received
 * values meet the same rules as values given to a setter; buildLayout joins the stored entries in
 * layout order and frames them. A refusal part-way leaves the members already taken from the new
 * payload in place.
 */
#include "Packeting.h"

#include "Frame.h"
#include "LibraryError.h"
#include "Validators.h"

#include <stdexcept>

namespace ruvpos {

// An offset equal to the payload's size is no position error: it gives an empty string, which the
// entry's width rule then refuses.
std::string cutField(const std::string& payload, std::size_t offset, std::size_t width) {
    // The text is fixed here rather than left to the standard library, whose
    // wording differs between implementations; hosts compare it.
    if (payload.size() < offset) {
        throw std::out_of_range("invalid string position");
    }
    return payload.substr(offset, width);
}

void Packeting::setEcrNumber(std::string value) {
    validateEcrNumber(value);
    EcrNumber = std::move(value);
}

void Packeting::storeField(Field field, const std::string& value, const char* typeText) {
    try {
        validateField(field, value);
        Fields[indexOf(field)] = value;
    } catch (const std::exception& refusal) {
        throw LibraryError(std::string(typeText) + ": " + refusal.what());
    }
}

// Each cut is made before storeField is entered, so a position error keeps its bare text while a
// width refusal gains the class prefix.
void Packeting::parsePayload(const std::string& payload, bool withOperationCode, Layout layout,
                             const char* typeText) {
    MessageType = payload.empty() ? '\0' : payload[0];
    setEcrNumber(cutField(payload, 1, 2));
    std::size_t offset = 3;
    if (withOperationCode) {
        OperationCode = payload.size() > 3 ? payload[3] : '\0';
        offset = 4;
    }
    for (const Field field : layout) {
        if (field == Field::CardholderId) {
            const std::string count = cutField(payload, offset, 2);
            const long announced = readDecimal(count);
            // Converted to std::size_t, a count such as "-5" would become a huge width.
            if (announced < 0) {
                throw LibraryError(std::string(typeText) + ": " + cardholderLengthText());
            }
            // From "04ABCD" this cuts 6 characters; from "04ABC" it gets only 5, and storeField
            // refuses them because 5 - 2 is not 4.
            storeField(field, cutField(payload, offset, static_cast<std::size_t>(announced) + 2),
                       typeText);
            offset += static_cast<std::size_t>(announced) + 2;
            continue;
        }
        const std::size_t width = fieldWidth(field);
        storeField(field, cutField(payload, offset, width), typeText);
        offset += width;
    }
}

std::string Packeting::buildLayout(bool withOperationCode, Layout layout) const {
    std::string payload(1, MessageType);
    payload += EcrNumber;
    if (withOperationCode) {
        payload.push_back(OperationCode);
    }
    for (const Field field : layout) {
        // An entry that was never set is empty and adds no characters, so the layout's entries
        // have to be set first.
        payload += entry(field);
    }
    return buildFrame(std::move(payload));
}

} // namespace ruvpos
