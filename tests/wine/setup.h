/* What the driver script tells the host program: where the DLL is, which
 * COM port leads to which simulated terminal, and what the terminal that
 * cooperates answers. */
#ifndef RUVPOS_WINE_SETUP_H
#define RUVPOS_WINE_SETUP_H

#include "library.h"
#include "operations.h"

struct setup {
    const char* dll;
    const char* version; /* the file version, four numbers */
    const char* comments;
    const char* company;
    const char* copyright;
    const char* port;         /* a terminal that completes every dialogue */
    const char* nak_port;     /* a terminal that refuses the request for approval */
    const char* abort_port;   /* a terminal that aborts with code 17 */
    const char* held_port;    /* a device that another program holds */
    const char* silent_port;  /* a terminal that never answers the request for approval */
    const char* late_port;    /* a terminal that answers it 1 s late, its reply 6.5 s late */
    const char* missing_port; /* a COM port that has no device */
    /* Terminals that answer as the one on `port` but hold each reply back
     * for seconds, and the recordings of their lines, which they write as
     * they go. */
    const char* busy_port;
    const char* busy_recording;
    const char* deinit_port;
    const char* deinit_recording;
    /* Terminals for the field trace: one that completes the dialogue with a
     * whole card number, one that refuses the request for approval, one
     * that aborts at the reply; the file RUVPOS_TRACE names for them, and a
     * path that cannot be written. */
    const char* traced_port;
    const char* traced_nak_port;
    const char* traced_abort_port;
    const char* trace_file;
    const char* unwritable_trace;
    struct reply reply; /* what the terminal on `port` answers */
    struct library library;
};

/* The cooperating terminal: every operation's whole dialogue. */
void test_payments(const struct setup* setup);
void test_period_closing(const struct setup* setup);

/* A second thread's calls while a dialogue runs. */
void test_busy_library(const struct setup* setup);
void test_deinit_during_dialogue(const struct setup* setup);

/* The library's trace of dialogues into the file RUVPOS_TRACE names. */
void test_trace(const struct setup* setup);

/* testConnection returns `expected_result`, with exactly the one error text
 * or, when that is NULL, none. */
void check_connection(const struct library* library, int32_t expected_result,
                      const char* expected_error);

#endif
