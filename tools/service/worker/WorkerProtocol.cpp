/*
 * Writes each message as one line of JSON, reads such lines back, and cuts a byte stream into
 * them. The writers all finish in line(), which adds the newline that LineReader::next() cuts at
 * and removes, so the readers get the bare text. The readers parse without exceptions and check
 * the shape of a message before converting its values, so malformed input gives nothing instead of
 * a throw.
 */
#include "WorkerProtocol.h"

#include <nlohmann/json.hpp>

namespace ruvposd {
namespace {

using nlohmann::json;

// Far more than the longest message: a reply's texts are under 200 bytes.
constexpr std::size_t longestLine = 64 * 1024;

// Shared by stepLine() and readFromWorker(), so both sides use the same names. Frames and End are
// not steps and give an empty name.
const char* stepName(FromWorker::Kind step) {
    switch (step) {
    case FromWorker::Kind::Acknowledged:
        return "acknowledged";
    case FromWorker::Kind::MayWrite:
        return "mayWrite";
    case FromWorker::Kind::Received:
        return "received";
    case FromWorker::Kind::Frames:
    case FromWorker::Kind::End:
        break;
    }
    return "";
}

// The dump is compact and escapes newlines inside texts, so the only raw newline is the one added
// at the end.
std::string line(const json& message) {
    // The library's texts reach here in UTF-8; whatever is not valid UTF-8
    // is replaced, never a reason to lose the message.
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

// A whole object of exactly one member, or nothing.
std::optional<json> parsed(const std::string& text) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and is refused
    // below.
    json message = json::parse(text, nullptr, false);
    if (!message.is_object() || message.size() != 1) {
        return std::nullopt;
    }
    return message;
}

// The size is in bytes: "4" passes, while "", "12" and a character that takes two bytes in UTF-8
// do not.
std::optional<char> typeOf(const json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().size() != 1) {
        return std::nullopt;
    }
    return value.get_ref<const std::string&>()[0];
}

// 2147483647 passes; 2147483648, 1.0 and "1" do not.
bool isInt32(const json& value) {
    return value.is_number_integer() && value >= INT32_MIN && value <= INT32_MAX;
}

// An empty array passes, as a call may end with no texts.
bool allStrings(const json& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const json& item : value) {
        if (!item.is_string()) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string settingsLine(const LineSettings& settings) {
    return line({{"settings",
                  {{"port", settings.port},
                   {"ecr", settings.ecrNumber},
                   {"operator", settings.operatorNumber}}}});
}

std::string jobLine(const DialogueJob& job) {
    return line({{"job", job.function}, {"numbers", job.numbers}});
}

std::string answerLine(bool write) {
    return line({{"write", write}});
}

// The type travels as a string of one character: '4' goes out as "4", not as the number 52.
std::string stepLine(FromWorker::Kind step, char type) {
    return line({{stepName(step), std::string(1, type)}});
}

// A dialogue's decoded lines are a few kilobytes; a line the protocol
// would refuse is cut, and says so.
std::string framesLine(const std::string& frames) {
    // 32768 bytes. The other half is room for JSON's escapes, such as two characters for a
    // newline. When the cut splits a UTF-8 character, line() replaces the broken piece.
    constexpr std::size_t kept = longestLine / 2;
    if (frames.size() <= kept) {
        return line({{"frames", frames}});
    }
    return line(
        {{"frames", frames.substr(0, kept) + "\n    ... (the rest of the dialogue cut)\n"}});
}

// Whatever is not a Result goes out as a failure, with its error text alone.
std::string endLine(const DialogueEnd& end) {
    if (end.kind == DialogueEnd::Kind::Result) {
        return line({{"result", end.texts}});
    }
    return line({{"failure", end.error}});
}

// Does not use parsed(), because a job has two members where the other messages have one.
std::optional<ToWorker> readToWorker(const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return std::nullopt;
    }
    ToWorker out;
    if (message.size() == 2 && message.contains("job") && message.contains("numbers")) {
        const json& numbers = message["numbers"];
        if (!message["job"].is_string() || !numbers.is_array()) {
            return std::nullopt;
        }
        out.kind = ToWorker::Kind::Job;
        out.job.function = message["job"];
        for (const json& number : numbers) {
            // One bad number refuses the whole job: [1500, 2.5] gives nothing.
            if (!isInt32(number)) {
                return std::nullopt;
            }
            out.job.numbers.push_back(number);
        }
        return out;
    }
    if (message.size() != 1) {
        return std::nullopt;
    }
    if (message.contains("write") && message["write"].is_boolean()) {
        out.kind = ToWorker::Kind::Answer;
        out.write = message["write"];
        return out;
    }
    if (message.contains("settings")) {
        const json& s = message["settings"];
        // contains() must come before each [] because `s` is const, and looking up a missing key
        // there is undefined. The type checks keep the conversions below from throwing.
        if (!s.is_object() || s.size() != 3 || !s.contains("port") || !s["port"].is_string() ||
            !s.contains("ecr") || !isInt32(s["ecr"]) || !s.contains("operator") ||
            !isInt32(s["operator"])) {
            return std::nullopt;
        }
        out.kind = ToWorker::Kind::Settings;
        out.settings.port = s["port"];
        out.settings.ecrNumber = s["ecr"];
        out.settings.operatorNumber = s["operator"];
        return out;
    }
    return std::nullopt;
}

std::optional<FromWorker> readFromWorker(const std::string& text) {
    const std::optional<json> message = parsed(text);
    if (!message) {
        return std::nullopt;
    }
    FromWorker out;
    const std::string& name = message->begin().key();
    const json& value = message->begin().value();
    // `kind` is left alone here and for a failure, since a FromWorker starts as End; end.kind
    // tells the two apart. A known name with a value of the wrong type matches no branch and gives
    // nothing.
    if (name == "result" && allStrings(value)) {
        out.end.kind = DialogueEnd::Kind::Result;
        out.end.texts = value.get<std::vector<std::string>>();
        return out;
    }
    if (name == "frames" && value.is_string()) {
        out.kind = FromWorker::Kind::Frames;
        out.frames = value;
        return out;
    }
    if (name == "failure" && value.is_string()) {
        out.end.kind = DialogueEnd::Kind::Failure;
        out.end.error = value;
        return out;
    }
    for (const auto step :
         {FromWorker::Kind::Acknowledged, FromWorker::Kind::MayWrite, FromWorker::Kind::Received}) {
        if (name == stepName(step)) {
            const std::optional<char> type = typeOf(value);
            if (!type) {
                return std::nullopt;
            }
            out.kind = step;
            out.type = *type;
            return out;
        }
    }
    return std::nullopt;
}

void LineReader::add(const char* bytes, std::size_t count) {
    // Once a line was too long, further bytes are dropped, so pending_ stops growing.
    if (!overlong_) {
        pending_.append(bytes, count);
    }
}

// One add() may bring several lines, so call this until it gives nothing. With "a\nbc" pending it
// returns "a" and keeps "bc" for the next add(). An empty line comes out as an empty string, not
// as nothing.
std::optional<std::string> LineReader::next() {
    if (overlong_) {
        return std::nullopt;
    }
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) {
        // Measures only what still waits for its newline: 65536 bytes may wait on, 65537 set the
        // flag, which is not cleared again.
        overlong_ = pending_.size() > longestLine;
        return std::nullopt;
    }
    std::string text = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return text;
}

} // namespace ruvposd
