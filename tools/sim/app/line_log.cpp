#include "line_log.hpp"

#include <cstdio>
#include <stdexcept>

LineLog::LineLog(const Arguments& arguments, ruvsim::Clock::time_point start) {
    if (arguments.trace)
        tracer_.emplace(start, arguments.showCardholder, [](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        });
    if (!arguments.record.empty()) {
        file_.open(arguments.record, std::ios::out | std::ios::trunc);
        // A stream reports a failed open through its state, not by throwing.
        if (!file_)
            throw std::runtime_error("cannot write the recording " + arguments.record);
        // The recorder keeps a reference to file_, which is declared before it and so destroyed
        // after it.
        recorder_.emplace(file_, start, arguments.showCardholder);
    }
}

ruvsim::LineObserver LineLog::observer() {
    if (!tracer_ && !recorder_)
        return {};
    return [this](const ruvsim::Chunk& chunk) {
        if (tracer_)
            tracer_->add(chunk);
        if (recorder_)
            recorder_->add(chunk);
    };
}

void LineLog::finish() {
    if (tracer_)
        tracer_->flush();
    if (recorder_)
        recorder_->finish();
}
