/* The library as a cash register sees it: loaded at run time, its fifteen
 * functions found by their plain names. On Windows that is LoadLibrary and
 * GetProcAddress on the DLL, on Linux dlopen and dlsym on the shared
 * library. */
#ifndef RUVPOS_HOSTLIB_LIBRARY_H
#define RUVPOS_HOSTLIB_LIBRARY_H

#include "RuvPosInterface.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE LibraryHandle;
#else
typedef void* LibraryHandle;
#endif

typedef int32_t(RUVPOS_CALL* InitLibraryFn)(int32_t, const char*, int32_t, int32_t, ErrorCallback);
typedef int32_t(RUVPOS_CALL* DeinitLibraryFn)(void);
typedef int32_t(RUVPOS_CALL* TestConnectionFn)(ErrorCallback);
typedef int32_t(RUVPOS_CALL* AmountFn)(void*, int32_t, ResultCallback, ErrorCallback);
typedef int32_t(RUVPOS_CALL* TwoNumbersFn)(void*, int32_t, int32_t, ResultCallback, ErrorCallback);
typedef int32_t(RUVPOS_CALL* ThreeNumbersFn)(void*, int32_t, int32_t, int32_t, ResultCallback,
                                             ErrorCallback);
typedef int32_t(RUVPOS_CALL* FourNumbersFn)(void*, int32_t, int32_t, int32_t, int32_t,
                                            ResultCallback, ErrorCallback);
typedef int32_t(RUVPOS_CALL* ClosePeriodFn)(void*, ResultCallback, ErrorCallback);

struct library {
    LibraryHandle handle;
    InitLibraryFn initlibrary;
    DeinitLibraryFn deinitlibrary;
    TestConnectionFn testConnection;
    AmountFn functionOne;
    AmountFn functionTwo;
    TwoNumbersFn functionThree;
    AmountFn functionFour;
    AmountFn functionFive;
    TwoNumbersFn functionSix;
    ThreeNumbersFn functionSeven;
    FourNumbersFn functionEight;
    TwoNumbersFn functionNine;
    TwoNumbersFn functionA;
    TwoNumbersFn functionB;
    ClosePeriodFn functionC;
};

/* Loads the library and looks up every function; on failure prints what
 * was missing and returns 0. */
int load_library(const char* path, struct library* library);

/* Unloads it; none of its functions may be called afterwards. */
void unload_library(struct library* library);

#endif
