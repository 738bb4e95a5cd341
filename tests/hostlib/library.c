/*
 * Loads the library at run time and fills a struct library with its function pointers.
 * load_library opens the file and looks up each name, and unloads again if one is absent, so the
 * caller ends with either a complete table or a zeroed one. The static assertions guard the
 * pointer types at compile time, because the lookup copies raw addresses that the compiler cannot
 * check.
 */
#include "library.h"

#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

/* The pointer types above must be exactly those of the header's
 * declarations, calling convention included; the declarations themselves
 * are never called, the programs do not link the library. */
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

static LibraryHandle open_library(const char* path) {
#ifdef _WIN32
    const LibraryHandle handle = LoadLibraryA(path);
    if (handle == NULL) {
        printf("LoadLibraryA(%s) failed with error %lu\n", path, (unsigned long)GetLastError());
    }
#else
    /* RTLD_NOW resolves undefined symbols while loading, so an unresolved one is reported here and
       not at some later call. RTLD_LOCAL keeps the library's symbols away from objects loaded
       afterwards. */
    const LibraryHandle handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        printf("dlopen(%s) failed: %s\n", path, dlerror());
    }
#endif
    return handle;
}

static int look_up(LibraryHandle handle, const char* name, void* slot, size_t size) {
#ifdef _WIN32
    const FARPROC address = GetProcAddress(handle, name);
#else
    void* const address = dlsym(handle, name);
#endif
    if (address == NULL) {
        printf("the library does not export %s\n", name);
        return 0;
    }
    /* ISO C defines no conversion from an object pointer such as dlsym's result to a function
       pointer, so the bytes are copied. The slot must therefore be a pointer as large as the
       address. */
    memcpy(slot, &address, size);
    return 1;
}

/* The name serves as both export and member, so the two must be spelled alike. It also relies on a
   variable called library in the calling function. */
#define LOOK_UP(name) look_up(library->handle, #name, &library->name, sizeof library->name)

int load_library(const char* path, struct library* library) {
    memset(library, 0, sizeof *library);
    library->handle = open_library(path);
    if (library->handle == NULL) {
        return 0;
    }
    /* A single & evaluates every lookup, so one run prints all absent names; && would stop at the
       first. Each result is 0 or 1, so found is 1 only when all succeed. */
    const int found = LOOK_UP(initlibrary) & LOOK_UP(deinitlibrary) & LOOK_UP(testConnection) &
                      LOOK_UP(functionOne) & LOOK_UP(functionTwo) & LOOK_UP(functionThree) &
                      LOOK_UP(functionFour) & LOOK_UP(functionFive) & LOOK_UP(functionSix) &
                      LOOK_UP(functionSeven) & LOOK_UP(functionEight) & LOOK_UP(functionNine) &
                      LOOK_UP(functionA) & LOOK_UP(functionB) & LOOK_UP(functionC);
    if (!found) {
        unload_library(library);
    }
    return found;
}

/* Needs a loaded library; after load_library returned 0 the handle is already zero and this must
   not be called. Clearing comes last because closing needs the handle, and it removes pointers
   into unloaded code. */
void unload_library(struct library* library) {
#ifdef _WIN32
    FreeLibrary(library->handle);
#else
    dlclose(library->handle);
#endif
    memset(library, 0, sizeof *library);
}
