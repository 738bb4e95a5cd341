/*
 * Describes the library's payments and the period closing as table rows, and gives one way to call
 * any of them and check the outcome. A row holds a wrapper that picks the arguments, the numbers
 * to send and the fields expected back, in order. call_operation starts a recording and runs the
 * wrapper, which hands the recording callbacks to the library; check_reply then compares the
 * recording with the row and the reply. A reply should be checked before the next operation starts
 * a new recording.
 */
#include "operations.h"

#include "checks.h"

#include <stdio.h>

/* Expands to two arguments, the result callback before the error callback, as the function types
   in library.h end. */
#define CALLBACKS record_result, record_error

/* The wrappers give functions of different signatures one common shape, so that a table row can
   hold any of them. */
static int32_t call_one(const struct library* l, const struct numbers* n, void* context) {
    return l->functionOne(context, n->amount, CALLBACKS);
}
static int32_t call_two(const struct library* l, const struct numbers* n, void* context) {
    return l->functionTwo(context, n->amount, CALLBACKS);
}
static int32_t call_three(const struct library* l, const struct numbers* n, void* context) {
    return l->functionThree(context, n->amount, n->cashback, CALLBACKS);
}
static int32_t call_four(const struct library* l, const struct numbers* n, void* context) {
    return l->functionFour(context, n->amount, CALLBACKS);
}
static int32_t call_five(const struct library* l, const struct numbers* n, void* context) {
    return l->functionFive(context, n->amount, CALLBACKS);
}
static int32_t call_six(const struct library* l, const struct numbers* n, void* context) {
    return l->functionSix(context, n->amount, n->cashback, CALLBACKS);
}
static int32_t call_seven(const struct library* l, const struct numbers* n, void* context) {
    return l->functionSeven(context, n->amount, n->premium, n->scheme, CALLBACKS);
}
/* All four numbers are int32_t, so the compiler would not notice a swapped pair; the order has to
   be kept by hand. */
static int32_t call_eight(const struct library* l, const struct numbers* n, void* context) {
    return l->functionEight(context, n->amount, n->cashback, n->premium, n->scheme, CALLBACKS);
}
static int32_t call_nine(const struct library* l, const struct numbers* n, void* context) {
    return l->functionNine(context, n->premium, n->scheme, CALLBACKS);
}
static int32_t call_a(const struct library* l, const struct numbers* n, void* context) {
    return l->functionA(context, n->premium, n->scheme, CALLBACKS);
}
/* The scheme is sent, but no expected field stands for it, so the reply check does not cover it. */
static int32_t call_b(const struct library* l, const struct numbers* n, void* context) {
    return l->functionB(context, n->amount, n->scheme, CALLBACKS);
}
static int32_t call_c(const struct library* l, const struct numbers* n, void* context) {
    (void)n;
    return l->functionC(context, CALLBACKS);
}

#define HEAD TERMINAL_ID, PERIOD, AUTHORIZATION, REFERENCE

/* The count before each list is written by hand and must match it: HEAD gives 4, so AMOUNT and
   CARDHOLDER make 6, and functionEight has 4 + 4 = 8. Too small a count would leave fields
   unchecked. Nonzero amounts, cashbacks and premiums differ from row to row, so values of another
   operation show up as a mismatch. */
const struct operation payments[] = {
    {"functionOne", call_one, {1500, 0, 0, 0}, 6, {HEAD, AMOUNT, CARDHOLDER}},
    {"functionTwo", call_two, {2500, 0, 0, 0}, 6, {HEAD, AMOUNT, CARDHOLDER}},
    {"functionThree", call_three, {3500, 300, 0, 0}, 7, {HEAD, AMOUNT, CASHBACK, CARDHOLDER}},
    {"functionFour", call_four, {4500, 0, 0, 0}, 6, {HEAD, AMOUNT, CARDHOLDER}},
    {"functionFive", call_five, {5500, 0, 0, 0}, 6, {HEAD, AMOUNT, CARDHOLDER}},
    {"functionSix", call_six, {6500, 600, 0, 0}, 7, {HEAD, AMOUNT, CASHBACK, CARDHOLDER}},
    {"functionSeven", call_seven, {7500, 0, 70, 7}, 7, {HEAD, AMOUNT, PREMIUM, CARDHOLDER}},
    {"functionEight",
     call_eight,
     {8500, 800, 80, 8},
     8,
     {HEAD, AMOUNT, CASHBACK, PREMIUM, CARDHOLDER}},
    {"functionNine", call_nine, {0, 0, 90, 9}, 6, {HEAD, PREMIUM, CARDHOLDER}},
    {"functionA", call_a, {0, 0, 100, 10}, 6, {HEAD, PREMIUM, CARDHOLDER}},
    {"functionB", call_b, {11500, 0, 0, 11}, 6, {HEAD, AMOUNT, CARDHOLDER}},
};
const int payment_count = sizeof payments / sizeof payments[0];

/* Stands apart from payments, so a loop up to payment_count does not run it. Its reply has the
   four head fields only. */
const struct operation period_closing = {"functionC", call_c, {0, 0, 0, 0}, 4, {HEAD}};

int32_t call_operation(const struct library* library, const struct operation* operation) {
    /* Recording has to start before the call, since the library may invoke a callback while the
       call is still running. */
    start_recording(operation->field_count);
    /* The row's own address travels as the context, which check_reply later compares. The cast
       drops const because the library takes a plain void pointer. */
    return operation->call(library, &operation->numbers, (void*)operation);
}

/* Head and card-holder texts come from the reply, and money fields from the numbers that were
   sent, padded with zeros to 12 digits: 1500 becomes "000000001500". A field without a case would
   leave the text unwritten, so a new one needs a case here. */
static void expected_text(const struct reply* reply, const struct operation* operation,
                          enum field field, char* text, size_t size) {
    const struct numbers* n = &operation->numbers;
    switch (field) {
    case TERMINAL_ID:
        snprintf(text, size, "%s", reply->terminal_id);
        break;
    case PERIOD:
        snprintf(text, size, "%s", reply->period);
        break;
    case AUTHORIZATION:
        snprintf(text, size, "%s", reply->authorization);
        break;
    case REFERENCE:
        snprintf(text, size, "%s", reply->reference);
        break;
    case AMOUNT:
        snprintf(text, size, "%012ld", (long)n->amount);
        break;
    case CASHBACK:
        snprintf(text, size, "%012ld", (long)n->cashback);
        break;
    case PREMIUM:
        snprintf(text, size, "%012ld", (long)n->premium);
        break;
    case CARDHOLDER:
        snprintf(text, size, "%s", reply->cardholder);
        break;
    }
}

void check_reply(const struct reply* reply, const struct operation* operation, int32_t result) {
    const struct recording* call = recorded();
    int completed = CHECK(result == 1);
    /* Combining with &= keeps both checks running, so a bad result does not hide a reported error. */
    completed &= CHECK(call->errors == 0);
    if (!completed) {
        printf("  %s reported: %s\n", operation->name, call->error);
    }
    CHECK(call->results == 1);
    CHECK(call->context == (const void*)operation);
    /* Texts are matched by position, so a right value delivered in the wrong place fails as well. */
    for (int i = 0; i < operation->field_count; ++i) {
        char expected[MAX_TEXT];
        expected_text(reply, operation, operation->fields[i], expected, sizeof expected);
        CHECK_TEXT(call->texts[i], expected);
    }
}
