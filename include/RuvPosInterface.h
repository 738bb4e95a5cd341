/*
 * RuvPosInterface: drives a card-payment POS terminal on a serial line.
 *
 * Every operation is one complete, blocking dialogue with the terminal on the
 * caller's thread: the library opens the serial port, exchanges the four
 * frames of the dialogue, closes the port, and only then calls back, on that
 * thread. Call from a worker thread, not from the user-interface thread.
 *
 * Threads: the library talks to the terminal for one call at a time.
 *  - testConnection or an operation called while another call of the
 *    library runs on another thread is refused: onError gets "The library is
 *    busy with another call!", the result is 0, no port is opened and
 *    nothing is sent. The running call goes on undisturbed.
 *  - The callbacks run after the call's work is done and its port is
 *    closed, so a callback may call any function of the library again.
 *  - deinitlibrary and initlibrary called from another thread during a call
 *    return at once; the running dialogue finishes with the settings it
 *    started with, delivers its reply (an approval is never lost) and
 *    closes its port, and only then is its old state released.
 *  - Call deinitlibrary before unloading the library, and never unload it
 *    while one of its calls still runs: unloading runs no clean-up of it.
 *
 * Field trace: when the environment variable RUVPOS_TRACE names a file as a
 * dialogue starts, the library appends that dialogue there once it is over,
 * decoded (times, directions, frame types, fields), card-holder data masked
 * to its count and last four characters. Only a regular file of the
 * process's own user with no other name is written, so that a trace folder
 * that others can write cannot turn the trace against the machine: a
 * symbolic link (reparse point) is not followed, a hard link, another
 * user's file (POSIX) and a device, tty or FIFO (never even opened) are
 * refused. An entry is appended whole or not at all, and a file-size limit
 * raises no SIGXFSZ. A file that cannot be written is skipped silently and
 * changes no result. Without the variable the library writes no file.
 *
 * While the port is open the library holds it exclusively; a port that
 * another program holds is refused and left as it was. A host that exits
 * during a dialogue (main returns, exit()) leaves no exclusive mark on the
 * port; one that is killed or calls _exit may. The port's descriptor is
 * close-on-exec: a child forked during a call has the port open too until
 * it execs. At the open the library discards input already waiting on the
 * line, and before the close it waits until everything it wrote has left.
 * The one wait with a bound is the terminal's first answer: without a byte
 * from the terminal within 5 seconds of the request for approval, the
 * operation fails with the text of response code 98 ("no POS terminal
 * found"). Every later wait lasts until the terminal answers or the line
 * fails; the terminal's own time-outs end a dialogue.
 *
 * Conventions shared by every function:
 *  - The result is 1 on success and 0 on failure.
 *  - On failure `onError` is called exactly once with a zero-terminated text.
 *    Texts about the terminal's response codes and the serial port are
 *    windows-1251 Bulgarian; all other texts are ASCII.
 *  - On success an operation calls `onResult` exactly once; it never calls
 *    both callbacks. A null callback is simply not called.
 *  - Every text handed to a callback belongs to the library and is valid only
 *    during that call; copy what you keep.
 *  - A callback must return normally: it must not throw (a C++, .NET, Delphi
 *    or Java exception) nor longjmp out of the library. onError runs inside
 *    the library's own exception handling, and the library's frames have no
 *    handlers for a foreign exception (the 32-bit Windows DLL registers no
 *    SEH handlers), so what unwinding through them does is undefined. Catch
 *    everything inside the callback and act on it once the call has returned.
 *  - `context` is handed back unchanged as the first argument of `onResult`.
 *  - The reply texts are the terminal's fields exactly as received, at their
 *    fixed widths. The card-holder text carries its 2-digit count first.
 */
#ifndef RUVPOSINTERFACE_H
#define RUVPOSINTERFACE_H

#include <stdint.h>

/* Calling convention of every export and of both callback types. cdecl lets
 * the caller clean the stack, which one ResultCallback type serving replies
 * of 4 to 8 texts requires on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define RUVPOS_CALL __cdecl
#else
#define RUVPOS_CALL
#endif

/* The one export macro. The library is built with RUVPOS_BUILDING_LIBRARY;
 * everything not marked with it stays hidden. A program that links the
 * library's static form (the payment service) defines RUVPOS_STATIC. */
#if defined(RUVPOS_STATIC)
#define RUVPOS_API
#elif defined(_WIN32)
#if defined(RUVPOS_BUILDING_LIBRARY)
#define RUVPOS_API __declspec(dllexport)
#else
#define RUVPOS_API __declspec(dllimport)
#endif
#elif defined(RUVPOS_BUILDING_LIBRARY)
#define RUVPOS_API __attribute__((visibility("default")))
#else
#define RUVPOS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the text of a failure. */
typedef void(RUVPOS_CALL* ErrorCallback)(const char* text);

/* Receives `context` followed by the reply's texts, each a `const char*`.
 * How many texts follow depends on the operation; see each function. */
typedef void(RUVPOS_CALL* ResultCallback)(void* context, ...);

/* Creates the library's state for the serial device `portName` (for example
 * "COM3" or "/dev/ttyUSB0"). The ECR number is sent as 2 digits and the
 * operator number as 4; they are checked when the first message is built.
 * The first argument is ignored. A second call replaces the first; a call
 * running on another thread finishes with the state it started with.
 * Does not touch the port. Errors: "Port name is missing!". */
RUVPOS_API int32_t RUVPOS_CALL initlibrary(int32_t reserved, const char* portName,
                                           int32_t ecrNumber, int32_t operatorNumber,
                                           ErrorCallback onError);

/* Releases the library's state. Always returns 1, at once also while a call
 * runs on another thread: that call finishes first, then its state is
 * released. */
RUVPOS_API int32_t RUVPOS_CALL deinitlibrary(void);

/* Opens the port with the line settings (1200 baud, 7 data bits, even
 * parity, 2 stop bits) and closes it again; nothing is sent. Errors: "The
 * library is not initialized!", "The library is busy with another call!" and
 * the two port texts. */
RUVPOS_API int32_t RUVPOS_CALL testConnection(ErrorCallback onError);

/* Payment with an amount. functionOne, functionTwo, functionFour and
 * functionFive differ only in the operation code that they send.
 * onResult(context, TerminalId[8], BookkeepingPeriod[6], AuthorizationCode[6],
 *          RetrievalReferenceNumber[15], AMount[12], CardholderId[2+n]) */
RUVPOS_API int32_t RUVPOS_CALL functionOne(void* context, int32_t amount, ResultCallback onResult,
                                           ErrorCallback onError);
RUVPOS_API int32_t RUVPOS_CALL functionTwo(void* context, int32_t amount, ResultCallback onResult,
                                           ErrorCallback onError);
RUVPOS_API int32_t RUVPOS_CALL functionFour(void* context, int32_t amount, ResultCallback onResult,
                                            ErrorCallback onError);
RUVPOS_API int32_t RUVPOS_CALL functionFive(void* context, int32_t amount, ResultCallback onResult,
                                            ErrorCallback onError);

/* Payment with an amount and a cashback (codes '3' and '6').
 * onResult(context, TerminalId, BookkeepingPeriod, AuthorizationCode,
 *          RetrievalReferenceNumber, AMount, Cashback, CardholderId) */
RUVPOS_API int32_t RUVPOS_CALL functionThree(void* context, int32_t amount, int32_t cashback,
                                             ResultCallback onResult, ErrorCallback onError);
RUVPOS_API int32_t RUVPOS_CALL functionSix(void* context, int32_t amount, int32_t cashback,
                                           ResultCallback onResult, ErrorCallback onError);

/* Payment with an amount and a loyalty premium; the loyalty scheme is sent
 * as 6 digits and not returned.
 * onResult(context, TerminalId, BookkeepingPeriod, AuthorizationCode,
 *          RetrievalReferenceNumber, AMount, LoyaltyPremium, CardholderId) */
RUVPOS_API int32_t RUVPOS_CALL functionSeven(void* context, int32_t amount, int32_t loyaltyPremium,
                                             int32_t loyaltyScheme, ResultCallback onResult,
                                             ErrorCallback onError);

/* Payment with amount, cashback and loyalty premium.
 * onResult(context, TerminalId, BookkeepingPeriod, AuthorizationCode,
 *          RetrievalReferenceNumber, AMount, Cashback, LoyaltyPremium,
 *          CardholderId) */
RUVPOS_API int32_t RUVPOS_CALL functionEight(void* context, int32_t amount, int32_t cashback,
                                             int32_t loyaltyPremium, int32_t loyaltyScheme,
                                             ResultCallback onResult, ErrorCallback onError);

/* Loyalty operations without an amount (codes '9' and 'A').
 * onResult(context, TerminalId, BookkeepingPeriod, AuthorizationCode,
 *          RetrievalReferenceNumber, LoyaltyPremium, CardholderId) */
RUVPOS_API int32_t RUVPOS_CALL functionNine(void* context, int32_t loyaltyPremium,
                                            int32_t loyaltyScheme, ResultCallback onResult,
                                            ErrorCallback onError);
RUVPOS_API int32_t RUVPOS_CALL functionA(void* context, int32_t loyaltyPremium,
                                         int32_t loyaltyScheme, ResultCallback onResult,
                                         ErrorCallback onError);

/* Payment with an amount and a loyalty scheme.
 * onResult(context, TerminalId, BookkeepingPeriod, AuthorizationCode,
 *          RetrievalReferenceNumber, AMount, CardholderId) */
RUVPOS_API int32_t RUVPOS_CALL functionB(void* context, int32_t amount, int32_t loyaltyScheme,
                                         ResultCallback onResult, ErrorCallback onError);

/* Closes the terminal's bookkeeping period.
 * onResult(context, TerminalId[8], BookkeepingPeriod[6], AuthorizationCode[6],
 *          RetrievalReferenceNumber[15]) */
RUVPOS_API int32_t RUVPOS_CALL functionC(void* context, ResultCallback onResult,
                                         ErrorCallback onError);

#ifdef __cplusplus
}
#endif

#endif
