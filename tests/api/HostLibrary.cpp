/*
 * Opens the shared library with dlopen and fills the function pointers that the tests call
 * through. A failed load or lookup throws from the constructor, so an instance that exists has no
 * null pointer among them.
 */
#include "HostLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace {

template <typename Function> void lookUp(void* handle, const char* name, Function& target) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("missing export ") + name);
    }
    // Copying the bytes avoids a cast from object pointer to function pointer, which C++ supports
    // only conditionally.
    std::memcpy(&target, &symbol, sizeof target);
}

} // namespace

HostLibrary::HostLibrary() {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    handle_ = dlopen(RUVPOS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
    }
    lookUp(handle_, "initlibrary", init);
    lookUp(handle_, "deinitlibrary", deinit);
    lookUp(handle_, "testConnection", test);
    lookUp(handle_, "functionOne", one);
    lookUp(handle_, "functionTwo", two);
    lookUp(handle_, "functionThree", three);
    lookUp(handle_, "functionFour", four);
    lookUp(handle_, "functionFive", five);
    lookUp(handle_, "functionSix", six);
    lookUp(handle_, "functionSeven", seven);
    lookUp(handle_, "functionEight", eight);
    lookUp(handle_, "functionNine", nine);
    lookUp(handle_, "functionA", a);
    lookUp(handle_, "functionB", b);
    lookUp(handle_, "functionC", c);
}

HostLibrary& HostLibrary::instance() {
    // If the constructor throws, the static stays uninitialised and the next call tries again.
    static HostLibrary library;
    return library;
}

const std::vector<std::string>& HostLibrary::exportNames() {
    // Kept by hand beside the constructor's lookups, so a new export belongs in both.
    static const std::vector<std::string> names = {
        "initlibrary",   "deinitlibrary", "testConnection", "functionOne", "functionTwo",
        "functionThree", "functionFour",  "functionFive",   "functionSix", "functionSeven",
        "functionEight", "functionNine",  "functionA",      "functionB",   "functionC"};
    return names;
}
