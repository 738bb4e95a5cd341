/* The library's twelve operations as rows of a table: how to call each one
 * and which reply texts its result callback gets. */
#ifndef RUVPOS_UART_OPERATIONS_H
#define RUVPOS_UART_OPERATIONS_H

#include "library.h"
#include "recorder.h"

#include <stdint.h>

struct numbers {
    int32_t amount;
    int32_t cashback;
    int32_t premium;
    int32_t scheme;
};

enum field { TERMINAL_ID, PERIOD, AUTHORIZATION, REFERENCE, AMOUNT, CASHBACK, PREMIUM, CARDHOLDER };

struct operation {
    const char* name;
    int32_t (*call)(const struct library*, const struct numbers*, void* context);
    struct numbers numbers;
    int field_count;
    enum field fields[MAX_REPLY_TEXTS];
};

/* Every payment operation and the period closing, functionOne first. */
extern const struct operation operations[];
extern const int operation_count;

/* The reply of the host-side terminal that completes every dialogue, as
 * the options that make ruvpos-sim send it. */
#define TERMINAL_REPLY                                                                             \
    "--terminal-id T0000014 --period 000014 --auth-code A14B14 --rrn RRN000000000014 "             \
    "--cardholder 4711"

/* Checks that the operation completed and that its result callback got
 * that reply, with the numbers it sent echoed back. */
void check_reply(const struct operation* operation, int32_t result);

#endif
