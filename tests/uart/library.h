/* The shared library as a cash register on Linux sees it: loaded at run
 * time with dlopen, its fifteen functions found by their plain names. */
#ifndef RUVPOS_UART_LIBRARY_H
#define RUVPOS_UART_LIBRARY_H

#include "RuvPosInterface.h"

typedef int32_t (*InitLibraryFn)(int32_t, const char*, int32_t, int32_t, ErrorCallback);
typedef int32_t (*DeinitLibraryFn)(void);
typedef int32_t (*TestConnectionFn)(ErrorCallback);
typedef int32_t (*AmountFn)(void*, int32_t, ResultCallback, ErrorCallback);
typedef int32_t (*TwoNumbersFn)(void*, int32_t, int32_t, ResultCallback, ErrorCallback);
typedef int32_t (*ThreeNumbersFn)(void*, int32_t, int32_t, int32_t, ResultCallback, ErrorCallback);
typedef int32_t (*FourNumbersFn)(void*, int32_t, int32_t, int32_t, int32_t, ResultCallback,
                                 ErrorCallback);
typedef int32_t (*ClosePeriodFn)(void*, ResultCallback, ErrorCallback);

struct library {
    void* handle;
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

#endif
