// Feeds arbitrary bytes to the parse of every message the terminal sends.
// The first byte picks the class, the rest is the frame. A parse either
// refuses with an exception of the std::exception family or accepts; what
// it accepted must build back into a prefix of the payload it was given.
#include "AuthorisationMessages.h"
#include "Frame.h"
#include "OpeningMessages.h"
#include "PeriodClosingMessages.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

template <typename Message> void parseOne(const std::string& frame) {
    Message message;
    try {
        message.parse(frame);
    } catch (const std::exception&) {
        return;
    }
    const std::string payload = ruvpos::unwrapFrame(frame);
    const std::string rebuilt = ruvpos::unwrapFrame(message.build());
    if (payload.compare(0, rebuilt.size(), rebuilt) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string frame(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 10) {
    case 0:
        parseOne<ruvpos::AbortMessage2>(frame);
        break;
    case 1:
        parseOne<ruvpos::AscAmount3>(frame);
        break;
    case 2:
        parseOne<ruvpos::Authorisation5>(frame);
        break;
    case 3:
        parseOne<ruvpos::Authorisation7>(frame);
        break;
    case 4:
        parseOne<ruvpos::Authorisation9>(frame);
        break;
    case 5:
        parseOne<ruvpos::AuthorisationB>(frame);
        break;
    case 6:
        parseOne<ruvpos::AuthorisationD>(frame);
        break;
    case 7:
        parseOne<ruvpos::AuthorisationF>(frame);
        break;
    case 8:
        parseOne<ruvpos::AuthorisationH>(frame);
        break;
    default:
        parseOne<ruvpos::ClosePeriodResponseJ>(frame);
        break;
    }
    return 0;
}
