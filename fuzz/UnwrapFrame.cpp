// unwrapFrame on arbitrary bytes: never more than the frame less its check
// byte, never a control byte left in the payload, and a payload without
// control bytes survives buildFrame and unwrapFrame unchanged.
#include "Frame.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string payload = ruvpos::unwrapFrame(input);
    if (payload.size() + (size > 0 ? 1 : 0) > size) {
        std::abort();
    }
    if (payload.find(ruvpos::STX) != std::string::npos ||
        payload.find(ruvpos::ETX) != std::string::npos) {
        std::abort();
    }
    const std::string frame = ruvpos::buildFrame(payload);
    char check = 0;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        check = static_cast<char>(check ^ frame[i]);
    }
    if (frame.size() != payload.size() + 3 || frame.back() != check ||
        ruvpos::unwrapFrame(frame) != payload) {
        std::abort();
    }
    return 0;
}
