// `ruvposd worker`: runs the library's calls that the service sends, one at
// a time, and reports each step of their dialogues as it happens.
//
// Two threads: the main one runs the calls; the input's thread reads the
// service's messages and, when the input ends (the service stopped this
// worker or died), ends the process at once with exit(), whatever the main
// thread is doing. exit() runs the library's exit hook, which clears the
// port's exclusive mark even while the dialogue is blocked in a read. So
// nothing the main thread uses is destroyed by exit(): its state and the
// table of operations are made once and never freed.
#include "DialogueWorker.h"

#include "DialogueObserver.h"
#include "Encoding.h"
#include "LineDecoder.h"
#include "Operations.h"
#include "WorkerChannel.h"
#include "WorkerProtocol.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace ruvposd {
namespace {

// A worker given what it cannot take ends so, and the service reports it.
constexpr int brokenProtocol = 2;

// The messages before whose first byte the service commits that they go
// out: the amount messages of every operation and the closing request.
constexpr std::string_view leaveAsked = "468ACEGI";

struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<LineSettings> settings;
    std::deque<DialogueJob> jobs;
    std::optional<bool> answer;
};

// The service is gone, or broke the protocol: the process ends here, with
// the port's mark cleared by the library's exit hook.
[[noreturn]] void end(int status) {
    std::exit(status);
}

void send(const std::string& line) {
    if (!writeChannel(line)) {
        end(EXIT_SUCCESS);
    }
}

void readInput(Inbox& inbox) {
    LineReader lines;
    char buffer[4096];
    for (;;) {
        const std::size_t got = readChannel(buffer, sizeof buffer);
        if (got == 0) {
            end(EXIT_SUCCESS);
        }
        lines.add(buffer, got);
        while (const std::optional<std::string> line = lines.next()) {
            const std::optional<ToWorker> message = readToWorker(*line);
            if (!message) {
                end(brokenProtocol);
            }
            const std::lock_guard<std::mutex> lock(inbox.mutex);
            switch (message->kind) {
            case ToWorker::Kind::Settings:
                inbox.settings = message->settings;
                break;
            case ToWorker::Kind::Job:
                inbox.jobs.push_back(message->job);
                break;
            case ToWorker::Kind::Answer:
                inbox.answer = message->write;
                break;
            }
            inbox.arrived.notify_all();
        }
        if (lines.overlong()) {
            end(brokenProtocol);
        }
    }
}

class Reporter : public ruvpos::DialogueObserver {
  public:
    explicit Reporter(Inbox& inbox) : inbox_(inbox) {}

    void writing(char type) override {
        if (leaveAsked.find(type) == std::string_view::npos) {
            return;
        }
        std::unique_lock<std::mutex> lock(inbox_.mutex);
        inbox_.answer.reset();
        lock.unlock();
        send(stepLine(FromWorker::Kind::MayWrite, type));
        lock.lock();
        inbox_.arrived.wait(lock, [this] { return inbox_.answer.has_value(); });
        if (!*inbox_.answer) {
            throw std::runtime_error(withheldText);
        }
    }
    void acknowledged(char type) override { send(stepLine(FromWorker::Kind::Acknowledged, type)); }
    void received(char type) override { send(stepLine(FromWorker::Kind::Received, type)); }
    // On the call's thread before it returns, so before the call's end.
    void traced(const std::string& lines) override { send(framesLine(lines)); }

  private:
    Inbox& inbox_;
};

// The table of operations, copied before the input's thread starts and
// never freed: an exit() of that thread destroys the original while a call
// may still use it.
const std::vector<ruvcli::Operation>* table = nullptr;

// The call's end as the service may keep it: texts in UTF-8, and the
// card-holder text masked, so that clear card data never leaves this
// process.
DialogueEnd runJob(const DialogueJob& job) {
    const ruvcli::Operation* operation = ruvcli::findFunction(job.function, *table);
    const bool testConnection = job.function == "testConnection";
    const std::size_t numbers = operation != nullptr ? operation->numbers.size() : 0;
    if ((operation == nullptr && !testConnection) || job.numbers.size() != numbers) {
        end(brokenProtocol);
    }
    ruvcli::Outcome outcome = testConnection ? ruvcli::runTestConnection()
                                             : ruvcli::runOperation(*operation, job.numbers);
    DialogueEnd result;
    if (!outcome.ok) {
        result.kind = DialogueEnd::Kind::Failure;
        result.error = ruvcli::toUtf8(outcome.error);
        return result;
    }
    result.kind = DialogueEnd::Kind::Result;
    for (std::size_t i = 0; i < outcome.texts.size(); ++i) {
        const bool cardholder = operation->reply.at(i).width == 0;
        const std::string& text = outcome.texts[i];
        result.texts.push_back(ruvcli::toUtf8(cardholder ? ruvpos::maskedCardholder(text) : text));
    }
    return result;
}

} // namespace

int workerMain() {
    openChannel();
    table = new std::vector<ruvcli::Operation>(ruvcli::operations());
    Inbox& inbox = *new Inbox;
    std::thread([&inbox] { readInput(inbox); }).detach();
    std::unique_lock<std::mutex> lock(inbox.mutex);
    inbox.arrived.wait(lock, [&inbox] { return inbox.settings.has_value(); });
    const LineSettings settings = *inbox.settings;
    lock.unlock();
    // A failure of the settings is the library's to report, in the call's
    // own error ("not initialised" and its kind).
    ruvcli::runInit(settings.port, settings.ecrNumber, settings.operatorNumber);
    ruvpos::observeDialogues(new Reporter(inbox));
    for (;;) {
        lock.lock();
        inbox.arrived.wait(lock, [&inbox] { return !inbox.jobs.empty(); });
        const DialogueJob job = inbox.jobs.front();
        inbox.jobs.pop_front();
        lock.unlock();
        send(endLine(runJob(job)));
    }
}

} // namespace ruvposd
