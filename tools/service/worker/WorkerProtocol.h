// What the service and its worker process say to each other: one JSON
// object a line, each way, on the worker's standard input and output.
//
//   service -> worker  {"settings":{"port":"/dev/ttyUSB0","ecr":1,"operator":1}}  first, once
//                      {"job":"functionOne","numbers":[1500]}
//                      {"write":true}         the answer to a "mayWrite"
//   worker -> service  {"acknowledged":"1"}  {"received":"3"}
//                      {"mayWrite":"4"}       then waits for the answer
//                      {"frames":"..."}       the dialogue decoded, before its end
//                      {"result":[...]} or {"failure":"..."}  a job's end
//
// The end of the worker's input is the order to exit.
#ifndef RUVPOSD_WORKERPROTOCOL_H
#define RUVPOSD_WORKERPROTOCOL_H

#include "DialogueWorker.h"

#include <cstddef>
#include <optional>
#include <string>

namespace ruvposd {

struct ToWorker {
    enum class Kind { Settings, Job, Answer };
    Kind kind = Kind::Job;
    LineSettings settings;
    DialogueJob job;
    bool write = false;
};

struct FromWorker {
    enum class Kind { Acknowledged, MayWrite, Received, Frames, End };
    Kind kind = Kind::End;
    char type = 0;
    std::string frames;
    DialogueEnd end; // Result or Failure
};

std::string settingsLine(const LineSettings& settings);
std::string jobLine(const DialogueJob& job);
std::string answerLine(bool write);
std::string stepLine(FromWorker::Kind step, char type);
std::string framesLine(const std::string& frames);
std::string endLine(const DialogueEnd& end);

// Nothing for a line that is not one of the messages above.
std::optional<ToWorker> readToWorker(const std::string& line);
std::optional<FromWorker> readFromWorker(const std::string& line);

// Cuts a stream of bytes into lines. A line longer than any message breaks
// the protocol: overlong() tells, and nothing more comes out.
class LineReader {
  public:
    void add(const char* bytes, std::size_t count);
    std::optional<std::string> next();
    bool overlong() const { return overlong_; }

  private:
    std::string pending_;
    bool overlong_ = false;
};

} // namespace ruvposd

#endif
