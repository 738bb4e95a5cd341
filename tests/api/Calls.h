#ifndef RUVPOS_TESTS_CALLS_H
#define RUVPOS_TESTS_CALLS_H

#include "RuvPosInterface.h"

#include <string>
#include <vector>

// What one call of an export did: its result and every callback it made.
struct Call {
    int result = -1;
    std::vector<std::string> errors;
    int resultCalls = 0;
    void* contextSeen = nullptr;
    void* contextExpected = nullptr;
    std::vector<std::string> texts;

    int callbacks() const { return static_cast<int>(errors.size()) + resultCalls; }
};

// Callbacks that record into the Call being made. onResult reads as many
// texts as the operation is documented to pass.
class Recorder {
  public:
    explicit Recorder(Call& call, int textCount = 0);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void* context() { return this; }
    static ErrorCallback onError();
    static ResultCallback onResult();

  private:
    static void RUVPOS_CALL recordError(const char* text);
    static void RUVPOS_CALL recordResult(void* context, ...);

    Call& call_;
    int textCount_;
    Recorder* outer_;
};

#endif
