/*
 * Looks up functions of the preloaded modules by symbol name at run time and throws when one is
 * absent, so a bench stops before it measures anything without them.
 */
#include "Preloads.h"

#include "ruvpos_ptyline.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace bench {
namespace {

template <typename Function> Function lookUp(const char* name) {
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is missing: run with LD_PRELOAD=" RUVPOS_BENCH_PRELOAD);
    }
    Function function = nullptr;
    // Copies the pointer's bytes, as standard C++ does not guarantee a cast from void* to a
    // function pointer.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

} // namespace

void requireLineShim() {
    lookUp<ruvpos_ptyline_settings_fn>(RUVPOS_PTYLINE_SETTINGS_SYMBOL);
}

IoCounter::IoCounter()
    : watch_(lookUp<ruvpos_bench_io_watch_fn>(RUVPOS_BENCH_IO_WATCH_SYMBOL)),
      read_(lookUp<ruvpos_bench_io_read_fn>(RUVPOS_BENCH_IO_READ_SYMBOL)) {}

ruvpos_bench_io IoCounter::read() const {
    ruvpos_bench_io counts{};
    read_(&counts);
    return counts;
}

} // namespace bench
