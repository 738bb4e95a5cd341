/*
 * Loads the shared object at run time and fills a struct library with the addresses of its
 * functions. Each pointer type is first compared with the header's declaration at compile time, so
 * a changed signature stops the build instead of corrupting a call. load_library then opens the
 * object and has look_up store one address per member.
 */
#include "library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* The pointer types above must be exactly those of the header's
 * declarations; the declarations themselves are never called, the program
 * does not link the library. */
#define SAME_TYPE(function, type)                                                                  \
    _Static_assert(_Generic(&function, type : 1, default : 0), #function " has another type")

SAME_TYPE(initlibrary, InitLibraryFn);
SAME_TYPE(deinitlibrary, DeinitLibraryFn);
SAME_TYPE(testConnection, TestConnectionFn);
SAME_TYPE(functionOne, AmountFn);
SAME_TYPE(functionTwo, AmountFn);
SAME_TYPE(functionThree, TwoNumbersFn);
SAME_TYPE(functionFour, AmountFn);
SAME_TYPE(functionFive, AmountFn);
SAME_TYPE(functionSix, TwoNumbersFn);
SAME_TYPE(functionSeven, ThreeNumbersFn);
SAME_TYPE(functionEight, FourNumbersFn);
SAME_TYPE(functionNine, TwoNumbersFn);
SAME_TYPE(functionA, TwoNumbersFn);
SAME_TYPE(functionB, TwoNumbersFn);
SAME_TYPE(functionC, ClosePeriodFn);

static int look_up(void* handle, const char* name, void* slot, size_t size) {
    void* address = dlsym(handle, name);
    if (address == NULL) {
        printf("the library does not export %s\n", name);
        return 0;
    }
    /* The bytes are copied because ISO C defines no conversion from an object pointer to a
       function pointer; this relies on both having the same size. */
    memcpy(slot, &address, size);
    return 1;
}

/* One name serves as exported symbol and as struct member, so the two must be spelled alike. */
#define LOOK_UP(name) look_up(library->handle, #name, &library->name, sizeof library->name)

int load_library(const char* path, struct library* library) {
    memset(library, 0, sizeof *library);
    library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library->handle == NULL) {
        printf("dlopen(%s) failed: %s\n", path, dlerror());
        return 0;
    }
    /* Joined with & rather than &&, so that every lookup runs and one run prints all the missing
       names. */
    int found = LOOK_UP(initlibrary) & LOOK_UP(deinitlibrary) & LOOK_UP(testConnection) &
                LOOK_UP(functionOne) & LOOK_UP(functionTwo) & LOOK_UP(functionThree) &
                LOOK_UP(functionFour) & LOOK_UP(functionFive) & LOOK_UP(functionSix) &
                LOOK_UP(functionSeven) & LOOK_UP(functionEight) & LOOK_UP(functionNine) &
                LOOK_UP(functionA) & LOOK_UP(functionB) & LOOK_UP(functionC);
    if (!found) {
        dlclose(library->handle);
        library->handle = NULL;
    }
    return found;
}
