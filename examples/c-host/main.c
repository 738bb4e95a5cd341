/* A cash register's payment in C: the smallest host of RuvPosInterface.
 *
 *   ruvpos-c-host PORT [AMOUNT]
 *
 * Sets the library up for the terminal on PORT (COM3, /dev/ttyUSB0) as cash
 * register 1 with operator 1, asks for a payment of AMOUNT (default 1500,
 * in the currency's smallest unit), prints the terminal's reply and
 * releases the library. Exits with 0 when the payment went through. */
#include <RuvPosInterface.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* The fields of the reply to functionOne, in the order onResult gets them. */
static const char* const reply_fields[] = {
    "TerminalId", "BookkeepingPeriod", "AuthorizationCode", "RetrievalReferenceNumber",
    "AMount",     "CardholderId",
};
#define REPLY_FIELD_COUNT (sizeof reply_fields / sizeof reply_fields[0])

struct payment {
    int approved;
};

/* The texts belong to the library and last only during the call: a real
 * register copies what it keeps, such as the authorisation code for the
 * receipt. Texts about the terminal's response codes and the port are
 * windows-1251 Bulgarian; a register shows them through its own fonts. */
static void RUVPOS_CALL on_error(const char* text) {
    fprintf(stderr, "payment failed: %s\n", text);
}

static void RUVPOS_CALL on_result(void* context, ...) {
    struct payment* payment = context;
    va_list texts;
    va_start(texts, context);
    for (size_t i = 0; i < REPLY_FIELD_COUNT; ++i) {
        printf("%-26s %s\n", reply_fields[i], va_arg(texts, const char*));
    }
    va_end(texts);
    payment->approved = 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PORT [AMOUNT]\n", argv[0]);
        return 2;
    }
    const int32_t amount = argc == 3 ? (int32_t)strtol(argv[2], NULL, 10) : 1500;

    if (!initlibrary(0, argv[1], 1, 1, on_error)) {
        return 1;
    }
    struct payment payment = {0};
    const int32_t ok = functionOne(&payment, amount, on_result, on_error);
    deinitlibrary();
    return ok == 1 && payment.approved ? 0 : 1;
}
