// The service's handle on one worker process: `PROGRAM worker` with a
// channel on its standard input and output, and nothing else of the
// service's (no descriptor or handle but those; on Windows in a job object
// that kills it when the service's handle of the job closes).
#ifndef RUVPOSD_WORKERPROCESS_H
#define RUVPOSD_WORKERPROCESS_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace ruvposd {

class WorkerProcess {
  public:
    // Starts it. Throws std::runtime_error when it cannot be started.
    explicit WorkerProcess(const std::filesystem::path& program);
    // Kills it when it still runs, reaps it and closes the channel.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // False when the worker cannot take it (it is gone, or its input was
    // closed). Never raises SIGPIPE.
    bool send(const std::string& bytes);
    // Blocks for what the worker wrote; 0 once its output has ended.
    std::size_t receive(char* buffer, std::size_t size);
    // Ends the worker's input, which tells it to exit.
    void closeInput();
    // Whether it has exited within `limit`; it is not reaped.
    bool exitedWithin(std::chrono::milliseconds limit);
    // Kills it at once, unless it was reaped already.
    void kill();
    // Waits for its end, reaps it, and tells how it ended: "the worker
    // exited with status 0", "the worker was killed by signal 9". Once.
    std::string reap();

  private:
    std::mutex mutex_;
    bool reaped_ = false;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* input_ = nullptr;  // the write end of the worker's standard input
    void* output_ = nullptr; // the read end of its standard output
#else
    int pid_ = -1;
    int channel_ = -1; // a socket: its other end is the worker's stdin and stdout
    int pidfd_ = -1;   // -1 where the kernel has none
#endif
};

} // namespace ruvposd

#endif
