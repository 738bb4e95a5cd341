#ifndef RUVPOS_CODEC_MESSAGESHAPES_H
#define RUVPOS_CODEC_MESSAGESHAPES_H

#include "Field.h"

#include <cstddef>

namespace ruvpos {

// How a message of one type is read off the line after its first two
// bytes (STX and the type). Fixed: `fixed` bytes, ETX and check byte
// included. Counted: `fixed` bytes (the rest of the fixed part), then the
// 2-character card-holder count c, then c + 2 bytes (the card-holder
// characters, ETX and the check byte).
struct ReadPlan {
    enum class Shape { Fixed, Counted };
    Shape shape;
    std::size_t fixed;
};

// A message type as the codec knows it: the class that parses or builds
// it, whether its head carries an operation code, its entries, and for a
// message of the library's the type of the reply the terminal owes it
// (after its ACK), '\0' for none.
struct MessageShape {
    char type;
    const char* typeText;
    bool operationCode;
    Layout layout;
    char reply;
};

// The shape of a message type; null for a type the codec does not know.
const MessageShape* shapeOf(char type);

// The shape every type is read as that the library did not expect: the
// abort message's.
const MessageShape& abortShape();

// The width of a payload's head: the type, the ECR number and, when the
// shape has one, the operation code.
std::size_t headWidth(const MessageShape& shape);

// The read plan of a shape, from its layout's widths.
ReadPlan readPlanOf(const MessageShape& shape);

// The read plan of a type the codec knows; an unknown type gets the abort
// message's.
ReadPlan readPlanOf(char type);

// Whether the layout ends in the card-holder entry.
bool hasCardholder(Layout layout);

} // namespace ruvpos

#endif
