// The service's side of its worker process. Every call of the library that
// touches the terminal runs in a process of its own, `ruvposd worker`, so
// that a dialogue can be abandoned (the process is stopped: its port is
// closed and unmarked) and a crash of it leaves the HTTP side running.
//
// The worker reports each step of a dialogue as it happens. Before it
// writes the amount (or closing) message it asks leave, so that the service
// can commit that the message is going out before any byte of it does.
#ifndef RUVPOSD_DIALOGUEWORKER_H
#define RUVPOSD_DIALOGUEWORKER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ruvposd {

// What initlibrary is given in the worker.
struct LineSettings {
    std::string port;
    std::int32_t ecrNumber = 1;
    std::int32_t operatorNumber = 1;
};

// One call of the library: "testConnection" or an operation's function name
// ("functionOne"), with its numbers in the order the function takes them.
struct DialogueJob {
    std::string function;
    std::vector<std::int32_t> numbers;
};

struct DialogueEnd {
    enum class Kind {
        Result,  // the call returned 1: `texts` are the reply's texts
        Failure, // the call returned 0: `error` is its text
        Lost,    // the worker ended without an answer: abandoned or crashed
    };
    Kind kind = Kind::Lost;
    // UTF-8; the card-holder text (the last) masked to its count and last 4.
    std::vector<std::string> texts;
    std::string error;  // the library's text, in UTF-8
    std::string detail; // for Lost: "abandoned", "the worker was killed by signal 9", ...
    // The dialogue's bytes decoded as the field trace shows them, card-holder
    // data masked; "" when the call had no dialogue or the worker was lost.
    std::string frames;
};

// The error of a call whose amount or closing message mayWrite() refused:
// nothing of that message was written.
inline constexpr const char* withheldText =
    "the service withheld the message before its first byte";

// Called on the worker's reader thread, in the order of the dialogue.
class DialogueListener {
  public:
    virtual ~DialogueListener() = default;
    // The terminal acknowledged the message of `type` ('1', the amount message).
    virtual void acknowledged(char type) = 0;
    // The amount or closing message of `type` is about to go out. The worker
    // waits for the answer: true lets it be written, false ends the dialogue
    // before any byte of it is (as a failed write would).
    virtual bool mayWrite(char type) = 0;
    // A whole frame of `type` came from the terminal.
    virtual void received(char type) = 0;
    // Exactly once per run, last.
    virtual void ended(const DialogueEnd& end) = 0;
};

class DialogueWorker {
  public:
    // `program` is the service's own executable, started as `PROGRAM worker`.
    DialogueWorker(std::filesystem::path program, LineSettings settings);
    // Stops the worker process, as abandon() does, and waits for it.
    ~DialogueWorker();
    DialogueWorker(const DialogueWorker&) = delete;
    DialogueWorker& operator=(const DialogueWorker&) = delete;

    // Starts one call and returns at once; `listener` hears of it until its
    // ended(). A worker process is started when none is ready. Throws
    // std::runtime_error when no worker can be started, std::invalid_argument
    // for a call the library does not have or the wrong count of numbers,
    // std::logic_error while a call runs (nothing was sent).
    void run(const DialogueJob& job, DialogueListener& listener);
    // Ends the running call at once: the worker process is stopped, which
    // closes the port and clears its exclusive mark, and the listener's
    // ended() comes with Kind::Lost and "abandoned" before this returns
    // (or with the call's own end, when the worker told it first). Waits
    // for a callback of the listener that is running to return; so it
    // throws std::logic_error when called from one, but for ended(). Nothing
    // when no call runs.
    void abandon();

  private:
    struct Process;
    std::filesystem::path program;
    LineSettings settings;
    std::unique_ptr<Process> process;
};

// `ruvposd worker`: the worker process's main. Reads its jobs on standard
// input and reports on standard output; exits when its input ends (the
// service is gone), clearing the port's mark on the way out.
int workerMain();

} // namespace ruvposd

#endif
