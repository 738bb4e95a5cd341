#include "DialogueWorker.h"

#include "Operations.h"
#include "WorkerProcess.h"
#include "WorkerProtocol.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ruvposd {
namespace {

// How long a worker told to exit may take to clear its port's mark on the
// way out, before it is killed.
constexpr std::chrono::seconds exitGrace{2};

// One worker process and the thread that reads what it says.
struct Worker {
    std::unique_ptr<WorkerProcess> process;
    std::thread reader;
    // The run it serves, from run() until that run's ended() is called.
    DialogueListener* listener = nullptr;
    std::uint64_t runs = 0;  // given
    std::uint64_t ended = 0; // whose ended() has returned
    bool abandoned = false;  // the run's worker was told to stop
    bool retired = false;    // it takes no more runs
    bool served = false;     // it was given a run
    bool gone = false;       // it has ended and been reaped
    std::string frames;      // the running call's decoded dialogue; its reader's alone
};

// How many numbers the call takes. Throws std::invalid_argument for a call
// the library does not have.
std::size_t numbersOf(const std::string& function) {
    if (function == "testConnection") {
        return 0;
    }
    const ruvcli::Operation* operation = ruvcli::findFunction(function);
    if (operation == nullptr) {
        throw std::invalid_argument("no such call of the library: " + function);
    }
    return operation->numbers.size();
}

} // namespace

// Keeps one worker process ready (started ahead, by one thread that lives
// as long as this: a worker dies with the thread that started it), gives
// it the runs, and stops it.
struct DialogueWorker::Process {
    Process(std::filesystem::path program, LineSettings settings)
        : program(std::move(program)), settings(std::move(settings)) {
        launcher = std::thread([this] { launch(); });
    }

    void launch();
    std::shared_ptr<Worker> start();
    void read(const std::shared_ptr<Worker>& worker);
    // False when the line breaks the protocol.
    bool handle(Worker& worker, const std::string& line);
    void deliver(Worker& worker, const DialogueEnd& end);
    void run(const DialogueJob& job, DialogueListener& listener);
    void abandon();
    // With the lock held: the worker takes no more runs, and another is
    // started ahead for them.
    void retire(Worker& worker);
    void stop(Worker& worker);
    void shutdown();

    const std::filesystem::path program;
    const LineSettings settings;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Worker> current;               // the one runs go to; null when none
    std::vector<std::shared_ptr<Worker>> live;     // not yet gone
    std::vector<std::shared_ptr<Worker>> finished; // gone, their readers yet to be joined
    bool wanted = true;                            // a worker is to be kept ready
    bool spawning = false;
    bool stopping = false;
    bool quit = false;
    std::string startFailure;
    std::thread launcher;
};

void DialogueWorker::Process::launch() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] {
            return quit || !finished.empty() || (!stopping && !current && wanted);
        });
        if (!finished.empty()) {
            std::vector<std::shared_ptr<Worker>> done;
            done.swap(finished);
            lock.unlock();
            for (const auto& worker : done) {
                worker->reader.join();
            }
            done.clear();
            lock.lock();
            continue;
        }
        if (quit) {
            return;
        }
        spawning = true;
        lock.unlock();
        std::shared_ptr<Worker> worker;
        std::string failure;
        try {
            worker = start();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        spawning = false;
        if (!worker) {
            wanted = false;
            startFailure = failure;
        } else if (!worker->retired) {
            current = worker;
        }
        changed.notify_all();
    }
}

std::shared_ptr<Worker> DialogueWorker::Process::start() {
    auto worker = std::make_shared<Worker>();
    worker->process = std::make_unique<WorkerProcess>(program);
    // A worker that cannot take its settings is gone: its reader says so.
    worker->process->send(settingsLine(settings));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        live.push_back(worker);
    }
    worker->reader = std::thread([this, worker] { read(worker); });
    return worker;
}

void DialogueWorker::Process::read(const std::shared_ptr<Worker>& worker) {
    LineReader lines;
    char buffer[4096];
    bool broken = false;
    while (!broken) {
        const std::size_t got = worker->process->receive(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        lines.add(buffer, got);
        while (!broken) {
            const std::optional<std::string> line = lines.next();
            if (!line) {
                break;
            }
            broken = !handle(*worker, *line);
        }
        broken = broken || lines.overlong();
    }
    if (broken) {
        worker->process->kill();
    }
    std::string detail = worker->process->reap();
    if (broken) {
        detail = "the worker broke the protocol, " + detail;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A worker that ended without ever serving a run would end the same way
    // again: none is started ahead, the next run() starts one.
    if (!worker->served && !stopping) {
        wanted = false;
        startFailure = detail;
    }
    retire(*worker);
    if (worker->listener != nullptr) {
        DialogueEnd end;
        end.kind = DialogueEnd::Kind::Lost;
        end.detail = worker->abandoned ? "abandoned" : detail;
        lock.unlock();
        deliver(*worker, end);
        lock.lock();
    }
    worker->gone = true;
    live.erase(std::find(live.begin(), live.end(), worker));
    finished.push_back(worker);
    changed.notify_all();
}

bool DialogueWorker::Process::handle(Worker& worker, const std::string& line) {
    const std::optional<FromWorker> message = readFromWorker(line);
    DialogueListener* listener = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        listener = worker.listener;
    }
    // A worker speaks only while it runs a call.
    if (!message || listener == nullptr) {
        return false;
    }
    // A listener that throws is not heard; the dialogue goes on.
    switch (message->kind) {
    case FromWorker::Kind::Acknowledged:
        try {
            listener->acknowledged(message->type);
        } catch (...) {
        }
        break;
    case FromWorker::Kind::Received:
        try {
            listener->received(message->type);
        } catch (...) {
        }
        break;
    case FromWorker::Kind::MayWrite: {
        bool write = false;
        try {
            write = listener->mayWrite(message->type);
        } catch (...) {
        }
        worker.process->send(answerLine(write));
        break;
    }
    case FromWorker::Kind::Frames:
        worker.frames = message->frames;
        break;
    case FromWorker::Kind::End: {
        DialogueEnd end = message->end;
        end.frames = std::move(worker.frames);
        worker.frames.clear();
        deliver(worker, end);
        break;
    }
    }
    return true;
}

// The run is over once its ended() is called: the next run() may come
// from inside it. Its messages wait for this thread.
void DialogueWorker::Process::deliver(Worker& worker, const DialogueEnd& end) {
    DialogueListener* listener = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        listener = worker.listener;
        worker.listener = nullptr;
    }
    try {
        listener->ended(end);
    } catch (...) {
    }
    const std::lock_guard<std::mutex> lock(mutex);
    ++worker.ended;
    changed.notify_all();
}

void DialogueWorker::Process::run(const DialogueJob& job, DialogueListener& listener) {
    if (job.numbers.size() != numbersOf(job.function)) {
        throw std::invalid_argument(job.function + " takes " +
                                    std::to_string(numbersOf(job.function)) + " numbers");
    }
    std::unique_lock<std::mutex> lock(mutex);
    for (const auto& worker : live) {
        if (worker->listener != nullptr) {
            throw std::logic_error("a call runs already");
        }
    }
    if (!current) {
        wanted = true;
        changed.notify_all();
        changed.wait(lock, [this] { return current || !wanted; });
        if (!current) {
            throw std::runtime_error(startFailure);
        }
    }
    current->listener = &listener;
    current->abandoned = false;
    current->served = true;
    ++current->runs;
    // A worker that cannot take the job is gone: its reader ends the run.
    current->process->send(jobLine(job));
}

void DialogueWorker::Process::retire(Worker& worker) {
    worker.retired = true;
    if (current.get() == &worker) {
        current = nullptr;
    }
    changed.notify_all();
}

void DialogueWorker::Process::stop(Worker& worker) {
    worker.process->closeInput();
    if (!worker.process->exitedWithin(exitGrace)) {
        worker.process->kill();
    }
}

void DialogueWorker::Process::abandon() {
    std::unique_lock<std::mutex> lock(mutex);
    const auto running = std::find_if(
        live.begin(), live.end(), [](const auto& worker) { return worker->runs != worker->ended; });
    if (running == live.end()) {
        return;
    }
    // Its own: the reader may let go of it.
    const std::shared_ptr<Worker> worker = *running;
    const bool fromCallback = worker->reader.get_id() == std::this_thread::get_id();
    // A run whose ended() is being called has ended: it stands.
    if (worker->listener == nullptr && fromCallback) {
        return;
    }
    if (worker->listener != nullptr) {
        // Its end could come only once this callback has returned.
        if (fromCallback) {
            throw std::logic_error("abandon() from a listener's callback");
        }
        worker->abandoned = true;
        retire(*worker);
        lock.unlock();
        stop(*worker);
        lock.lock();
    }
    const std::uint64_t run = worker->runs;
    changed.wait(lock, [&worker, run] { return worker->ended >= run; });
}

void DialogueWorker::Process::shutdown() {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    changed.wait(lock, [this] { return !spawning; });
    const std::vector<std::shared_ptr<Worker>> stopped = live;
    for (const auto& worker : stopped) {
        worker->abandoned = worker->listener != nullptr;
        retire(*worker);
    }
    lock.unlock();
    for (const auto& worker : stopped) {
        stop(*worker);
    }
    lock.lock();
    changed.wait(lock, [this] { return live.empty(); });
    quit = true;
    changed.notify_all();
    lock.unlock();
    launcher.join();
    for (const auto& worker : finished) {
        worker->reader.join();
    }
}

DialogueWorker::DialogueWorker(std::filesystem::path program, LineSettings settings)
    : program(program), settings(settings),
      process(std::make_unique<Process>(std::move(program), std::move(settings))) {}

DialogueWorker::~DialogueWorker() {
    process->shutdown();
}

void DialogueWorker::run(const DialogueJob& job, DialogueListener& listener) {
    process->run(job, listener);
}

void DialogueWorker::abandon() {
    process->abandon();
}

} // namespace ruvposd
