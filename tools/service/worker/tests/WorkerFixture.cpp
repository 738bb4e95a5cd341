#include "WorkerFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using ruvposd::DialogueEnd;

namespace {
constexpr std::chrono::seconds patience{30};
}

bool Recorder::mayWrite(char type) {
    note("mayWrite", type);
    return allowWrite;
}

void Recorder::ended(const DialogueEnd& end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back(end);
    changed_.notify_all();
}

void Recorder::note(const char* step, char type) {
    const std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::string(step) + " " + type);
    changed_.notify_all();
}

std::vector<std::string> Recorder::steps() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

std::vector<DialogueEnd> Recorder::ends() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}

bool Recorder::waitForSteps(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return steps_.size() >= count; });
}

DialogueEnd Recorder::waitForEnd() const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return !ends_.empty(); })) {
        ADD_FAILURE() << "no end of the call";
        return {};
    }
    return ends_.front();
}

WithoutShim::WithoutShim() {
    if (const char* preload = std::getenv("LD_PRELOAD")) {
        saved_ = preload;
        ::unsetenv("LD_PRELOAD");
    }
}

WithoutShim::~WithoutShim() {
    if (saved_) {
        ::setenv("LD_PRELOAD", saved_->c_str(), 1);
    }
}

void WorkerTest::SetUp() {
    terminal = std::make_unique<ruvsim::Terminal>(pty);
    terminal->start();
    worker = std::make_unique<ruvposd::DialogueWorker>(
        testProgram(), ruvposd::LineSettings{pty.slavePath(), 1, 1});
}

void WorkerTest::TearDown() {
    worker.reset();
    terminal->stop();
}

WorkerTest::Exchange WorkerTest::exchange(const ruvposd::DialogueJob& job, ruvsim::Plan plan,
                                          bool allowWrite) {
    terminal->enqueue(std::move(plan));
    Recorder recorder;
    recorder.allowWrite = allowWrite;
    worker->run(job, recorder);
    Exchange exchange;
    exchange.end = recorder.waitForEnd();
    exchange.steps = recorder.steps();
    exchange.dialogue = terminal->sync();
    EXPECT_EQ(recorder.ends().size(), 1u);
    return exchange;
}

int WorkerTest::mark() const {
    int marked = 0;
    if (::ioctl(pty.slaveFd(), TIOCGEXCL, &marked) != 0) {
        return -1;
    }
    return marked != 0 ? 1 : 0;
}

bool WorkerTest::portIsFree() const {
    if (mark() != 0) {
        return false;
    }
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

std::filesystem::path testProgram() {
    return std::filesystem::canonical("/proc/self/exe");
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold anything but ends
        // at the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

std::vector<std::string> wholeDialogue(char type) {
    const auto step = [](const char* name, char t) { return std::string(name) + " " + t; };
    // The terminal's reply is of the type after the message's.
    return {step("acknowledged", '1'), step("received", '3'), step("mayWrite", type),
            step("acknowledged", type), step("received", static_cast<char>(type + 1))};
}

namespace {

class Printer : public ruvposd::DialogueListener {
  public:
    void acknowledged(char type) override { say("acknowledged", type); }
    bool mayWrite(char type) override {
        say("mayWrite", type);
        return true;
    }
    void received(char type) override { say("received", type); }
    void ended(const DialogueEnd&) override { say("ended", '-'); }

  private:
    static void say(const char* step, char type) {
        std::printf("%s %c\n", step, type);
        std::fflush(stdout);
    }
};

} // namespace

int serviceMain(const char* port) {
    ruvposd::DialogueWorker worker(testProgram(), ruvposd::LineSettings{port, 1, 1});
    Printer printer;
    worker.run({"functionOne", {1500}}, printer);
    for (;;) {
        ::pause();
    }
}
