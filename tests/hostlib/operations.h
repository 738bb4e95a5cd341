/* The library's twelve operations as rows of a table: how to call each one,
 * with which numbers, and which reply texts its result callback gets. */
#ifndef RUVPOS_HOSTLIB_OPERATIONS_H
#define RUVPOS_HOSTLIB_OPERATIONS_H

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

/* The eleven payment operations, functionOne first; the reply classes 5, 7,
 * 9, B, D, F and H all occur. Every number differs from the others, and the
 * terminal echoes amounts, cashback and loyalty premium, so each reply shows
 * that each number travelled in its own argument. */
extern const struct operation payments[];
extern const int payment_count;
/* functionC, whose reply has only the four texts that every reply begins
 * with. */
extern const struct operation period_closing;

/* Clears the recording for the operation's reply and calls it, with the row
 * itself as the context that the result callback must get back. */
int32_t call_operation(const struct library* library, const struct operation* operation);

/* What a terminal that completes every dialogue puts into its replies
 * besides the echoed numbers. */
struct reply {
    const char* terminal_id;
    const char* period;
    const char* authorization;
    const char* reference;
    const char* cardholder;
};

/* Checks that the operation completed, and that its result callback got the
 * row as the context and the reply's texts in the header's order. */
void check_reply(const struct reply* reply, const struct operation* operation, int32_t result);

#endif
