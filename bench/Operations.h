// The twelve operations of the public interface, each with fixed numbers,
// and a session of the library on one serial device.
#ifndef RUVPOS_BENCH_OPERATIONS_H
#define RUVPOS_BENCH_OPERATIONS_H

#include "RuvPosInterface.h"

#include <array>
#include <cstdint>
#include <string>

namespace bench {

struct Operation {
    const char* name; // the exported function
    char request;     // the library's amount message, or 'I'
    char reply;       // the terminal's reply
    int32_t (*run)(void* context, ResultCallback onResult, ErrorCallback onError);
};

const std::array<Operation, 12>& operations();

// initlibrary on construction, deinitlibrary on destruction; one at a time,
// as the library holds one state.
class LibrarySession {
  public:
    // Throws std::runtime_error when initlibrary refuses the device.
    explicit LibrarySession(const std::string& device);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // One dialogue. False when the operation failed; lastError() tells why.
    bool run(const Operation& operation);
    // Result callbacks received so far.
    unsigned long results() const { return results_; }
    static std::string lastError();

  private:
    unsigned long results_ = 0;
};

} // namespace bench

#endif
