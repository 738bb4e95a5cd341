// What a dialogue's end means for the money, as the journal keeps it and
// the API reports it.
#ifndef RUVPOSD_OUTCOMES_H
#define RUVPOSD_OUTCOMES_H

#include "DialogueWorker.h"
#include "Journal.h"
#include "Operations.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ruvposd {

struct Ending {
    State state = State::Unknown;
    nlohmann::json reply = nullptr;
    nlohmann::json error = nullptr;
};

// A failure of the library's `function` with `utf8Text`: {"error": the
// code of its group of texts, "message": the text, "outcome":
// "not_approved", "declined" or "unknown", "response_code" when the
// terminal sent one, "advice": what the register should do}.
nlohmann::json libraryFailure(const std::string& function, const std::string& utf8Text,
                              std::int32_t ecrNumber);

// The stable error code of a group of the texts' catalogue.
const char* groupCode(const std::string& group);

// The end of a dialogue of `operation`. A dialogue that was lost (abandoned,
// the worker gone) is unknown once its amount message may have gone out,
// else not approved.
Ending endingOf(const ruvcli::Operation& operation, const DialogueEnd& end, bool amountWritten,
                std::int32_t ecrNumber);

// The reply's texts under the reply fields' names.
nlohmann::json replyObject(const ruvcli::Operation& operation,
                           const std::vector<std::string>& texts);

} // namespace ruvposd

#endif
