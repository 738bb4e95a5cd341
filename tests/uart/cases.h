/* The cases that the guest runs on one serial device, each against the
 * host-side terminal that its options describe. */
#ifndef RUVPOS_UART_CASES_H
#define RUVPOS_UART_CASES_H

#include "library.h"
#include "operations.h"

struct guest {
    const struct library* library;
    const char* device;
    /* The USB gadget's tty on which the guest runs the terminal itself, or
     * NULL when the host plays it. */
    const char* gadget;
    /* How the device's USB cable is pulled and plugged back, or NULL for a
     * port that has none. */
    const struct cable* cable;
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

/* The reply of the terminal that completes every dialogue, as the options
 * that make ruvpos-sim send it and as the texts that the result callback
 * gets. */
#define TERMINAL_REPLY                                                                             \
    "--terminal-id T0000014 --period 000014 --auth-code A14B14 --rrn RRN000000000014 "             \
    "--cardholder 4711"
extern const struct reply terminal_reply;

extern const struct uart_case uart_cases[];
extern const int uart_case_count;

/* A payment whose cable is pulled at one of its waits (cases_pull.c). */
struct pull_case {
    const char* name;
    /* The terminal's ruvpos-sim options: it falls silent at that wait. */
    const char* terminal;
    /* The line of the terminal's trace after whose `cue_count`th
     * occurrence the cable is pulled. */
    const char* cue;
    int cue_count;
};

/* The cable pulled at each wait of a dialogue, for the devices that have
 * one. */
extern const struct pull_case pull_cases[];
extern const int pull_case_count;
void run_pull(const struct guest* guest, const struct pull_case* c);

/* The cases that need a second process (cases_process.c). */
void run_exclusive_hold(const struct guest* guest, const struct uart_case* c);
void run_first_wait(const struct guest* guest, const struct uart_case* c);

#endif
