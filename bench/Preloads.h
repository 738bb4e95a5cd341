// The modules that the bench processes run with in LD_PRELOAD: the line
// settings shim, without which the library cannot put a pty into 7E2, and
// the counter of the library's system calls on its port (IoCount.h).
#ifndef RUVPOS_BENCH_PRELOADS_H
#define RUVPOS_BENCH_PRELOADS_H

#include "IoCount.h"

#include <string>

namespace bench {

// Throws std::runtime_error, naming the LD_PRELOAD to use, when the shim is
// not loaded.
void requireLineShim();

class IoCounter {
  public:
    // Throws std::runtime_error when the counter is not loaded.
    IoCounter();

    // Counts from zero, on the descriptors opened by `device` from now on.
    void watch(const std::string& device) const { watch_(device.c_str()); }
    ruvpos_bench_io read() const;

  private:
    ruvpos_bench_io_watch_fn watch_ = nullptr;
    ruvpos_bench_io_read_fn read_ = nullptr;
};

} // namespace bench

#endif
