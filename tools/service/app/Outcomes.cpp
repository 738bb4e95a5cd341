/*
 * Turns the end of a terminal dialogue into a state for the journal and a JSON object for the API.
 * endingOf picks the way: a result goes through replyObject, a failure through libraryFailure, and
 * a lost dialogue is judged by whether its amount message may have gone out. libraryFailure joins
 * two sources, the catalogue's entry for a text and the verdict on it. Nothing here keeps state
 * between calls.
 */
#include "Outcomes.h"

#include "TextCatalogue.h"

namespace ruvposd {
namespace {

struct GroupCode {
    const char* group;
    const char* code;
};

// One code for each heading of the catalogue; the service's tests check
// that every heading has one.
const GroupCode groupCodes[] = {
    {"Width errors of the register's own numbers", "number_width"},
    {"The terminal refused a message (NAK texts)", "terminal_refused"},
    {"The terminal's response codes", "terminal_response"},
    {"Port texts", "port_unavailable"},
    {"I/O texts", "line_failed"},
    {"Refused frames of the terminal", "reply_refused"},
    {"The library's state, and the rest", "library_state"},
};

// Only "not-approved" is spelled differently for the API; any other outcome passes through
// unchanged. endingOf compares the result with "unknown", so that spelling has to survive here.
std::string apiOutcome(const std::string& catalogueOutcome) {
    if (catalogueOutcome == "not-approved")
        return "not_approved";
    return catalogueOutcome;
}

} // namespace

// The heading must match an entry of groupCodes exactly; a heading that was reworded without its
// entry here ends as "library_error".
const char* groupCode(const std::string& group) {
    for (const auto& entry : groupCodes)
        if (group == entry.group)
            return entry.code;
    return "library_error";
}

nlohmann::json libraryFailure(const std::string& function, const std::string& utf8Text,
                              std::int32_t ecrNumber) {
    const ruvcli::CatalogueText* found = ruvcli::entryFor(utf8Text);
    // A text the catalogue does not hold borrows the code and the advice of the last entry, so the
    // catalogue must not be empty and its last entry must suit any unknown text.
    const ruvcli::CatalogueText& entry = found != nullptr ? *found : ruvcli::catalogue().back();
    const ruvcli::Verdict verdict = ruvcli::judge(function, utf8Text, ecrNumber);
    nlohmann::json error{{"error", groupCode(entry.group)},
                         {"message", utf8Text},
                         {"outcome", apiOutcome(verdict.outcome)},
                         {"advice", entry.meaning}};
    if (!verdict.responseCode.empty())
        error["response_code"] = verdict.responseCode;
    return error;
}

nlohmann::json replyObject(const ruvcli::Operation& operation,
                           const std::vector<std::string>& texts) {
    nlohmann::json reply = nlohmann::json::object();
    // Stops at the shorter of the two lists: with three reply fields and two texts the third field
    // is absent, not null.
    for (std::size_t i = 0; i < operation.reply.size() && i < texts.size(); ++i)
        reply[operation.reply[i].name] = texts[i];
    return reply;
}

Ending endingOf(const ruvcli::Operation& operation, const DialogueEnd& end, bool amountWritten,
                std::int32_t ecrNumber) {
    switch (end.kind) {
    case DialogueEnd::Kind::Result:
        return {State::Approved, replyObject(operation, end.texts), nullptr};
    case DialogueEnd::Kind::Failure: {
        nlohmann::json error = libraryFailure(operation.function, end.error, ecrNumber);
        // "declined" and "not_approved" both become NotApproved; only the error object keeps them
        // apart.
        const State state = error["outcome"] == "unknown" ? State::Unknown : State::NotApproved;
        return {state, nullptr, error};
    }
    case DialogueEnd::Kind::Lost:
        break;
    }
    const bool abandoned = end.detail == "abandoned";
    nlohmann::json error{
        {"error", abandoned ? "abandoned" : "worker_lost"},
        {"message", abandoned ? "the dialogue was abandoned: the wait for the terminal was ended "
                                "and the port released"
                              : "the dialogue ended without an answer: " + end.detail},
        {"outcome", amountWritten ? "unknown" : "not_approved"},
        {"advice", amountWritten ? "The terminal may have approved: look at the terminal (its "
                                   "screen, its last receipt or journal), then resolve the "
                                   "operation as approved or not approved."
                                 : "The amount never reached the terminal: nothing was "
                                   "approved; the sale may be paid again."}};
    return {amountWritten ? State::Unknown : State::NotApproved, nullptr, error};
}

} // namespace ruvposd
