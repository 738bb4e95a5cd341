#ifndef RUVPOS_TESTS_CODEC_REPLYPARSING_H
#define RUVPOS_TESTS_CODEC_REPLYPARSING_H

#include "Packeting.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace codectest {

// A message held as its own class and used through its two operations. The
// shared pointer destroys it as the class it was made as.
using AnyMessage = std::shared_ptr<ruvpos::Packeting>;
template <class Message> AnyMessage makeMessage() {
    return std::make_shared<Message>();
}

// A fixed-width entry of a reply at its payload offset.
struct Slot {
    ruvpos::Field field;
    const char* name;
    std::size_t offset;
    std::size_t width;
};

// A reply type as the protocol lays it out: after the 4-character head, the
// fixed entries at explicit offsets, then (in the authorisation replies) the
// card-holder field.
struct ReplyLayout {
    const char* className;
    char type;
    AnyMessage (*make)();
    std::vector<Slot> fixed;
    bool hasCardholder;
};

// The first entries every reply carries.
std::vector<Slot> replyHead(std::vector<Slot> then);

// Two well-formed replies of a layout that differ in every member. The fixed
// part is the payload up to the card-holder field.
std::string fixedPart(const ReplyLayout& layout, int variant);
std::string cardholderOf(int variant);
std::string replyPayload(const ReplyLayout& layout, int variant);
Snapshot replySnapshot(const ReplyLayout& layout, int variant);

// Parses a payload framed here into the message; the error text or "".
std::string parsePayload(ruvpos::Packeting& message, const std::string& payload);

std::string layoutName(const ::testing::TestParamInfo<ReplyLayout>& info);
void PrintTo(const ReplyLayout& layout, std::ostream* out);

// Behaviours shared by every reply with a head and fixed entries.
class ReplyParse : public ::testing::TestWithParam<ReplyLayout> {};

} // namespace codectest

#endif
