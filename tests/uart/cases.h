/* The cases that the guest runs on one serial device, each against the
 * host-side terminal that its options describe. */
#ifndef RUVPOS_UART_CASES_H
#define RUVPOS_UART_CASES_H

#include "library.h"
#include "operations.h"

struct guest {
    const struct library* library;
    const char* device;
};

struct uart_case {
    /* NULL for the whole dialogue of `operation`, named after it. */
    const char* name;
    /* The ruvpos-sim options of the terminal on the host side of the
     * device, or NULL when the case needs no terminal. */
    const char* terminal;
    void (*run)(const struct guest*, const struct uart_case*);
    const struct operation* operation;
    /* What onError gets, for the cases that end in a failure. */
    const char* error;
};

/* What the terminal of the cases that complete a dialogue answers. */
extern const struct reply terminal_reply;

extern const struct uart_case uart_cases[];
extern const int uart_case_count;

/* The cases that need a second process (cases_process.c). */
void run_exclusive_hold(const struct guest* guest, const struct uart_case* c);
void run_first_wait(const struct guest* guest, const struct uart_case* c);

#endif
