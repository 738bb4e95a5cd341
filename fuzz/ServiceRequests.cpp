// Feeds arbitrary bytes to the payment service's checks of what a client
// sends. The first byte picks the check, the rest is the text. A check
// either refuses with an ApiError of a 4xx status or accepts; what it
// accepted must be within the operation's ranges and read back the same from
// its journalled form.
#include "Requests.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds) {
    if (!holds)
        std::abort();
}

void checkOperation(const std::string& body) {
    const ruvposd::OperationRequest request = ruvposd::parseOperationRequest(body);
    require(request.operation != nullptr);
    require(request.numbers.size() == request.operation->numbers.size());
    for (std::size_t i = 0; i < request.numbers.size(); ++i) {
        require(request.numbers[i] >= request.operation->numbers[i].minimum);
        require(request.numbers[i] <= request.operation->numbers[i].maximum);
    }
    const ruvposd::OperationRequest again =
        ruvposd::parseOperationRequest(request.canonical.dump());
    require(again.operation == request.operation && again.numbers == request.numbers);
}

void checkResolve(const std::string& body) {
    const ruvposd::ResolveRequest request = ruvposd::parseResolveRequest(body);
    require(request.outcome == "approved" || request.outcome == "not_approved");
}

void checkKey(const std::string& header) {
    const std::string key = ruvposd::checkIdempotencyKey(header);
    require(key == header && !key.empty() && key.size() <= 128);
    for (const char c : key)
        require(c > ' ' && c < 0x7f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            checkOperation(text);
            break;
        case 1:
            checkResolve(text);
            break;
        default:
            checkKey(text);
            break;
        }
    } catch (const ruvposd::ApiError& refusal) {
        require(refusal.status() >= 400 && refusal.status() < 500 && !refusal.code().empty());
    }
    return 0;
}
