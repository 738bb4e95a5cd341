/* Every operation against a terminal that completes the dialogue: the
 * result callback gets the context back and the reply's texts in the
 * header's order. The terminal echoes amounts, cashback and loyalty
 * premium, so each number shows that it travelled in its own argument. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"

#include <stdio.h>
#include <string.h>

enum field { TERMINAL_ID, PERIOD, AUTHORIZATION, REFERENCE, AMOUNT, CASHBACK, PREMIUM, CARDHOLDER };

struct numbers {
    int32_t amount;
    int32_t cashback;
    int32_t premium;
    int32_t scheme;
};

struct operation {
    const char* name;
    int32_t (*call)(const struct library*, const struct numbers*, void* context);
    struct numbers numbers;
    int field_count;
    enum field fields[MAX_REPLY_TEXTS];
};

#define CALLBACKS record_result, record_error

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
static int32_t call_eight(const struct library* l, const struct numbers* n, void* context) {
    return l->functionEight(context, n->amount, n->cashback, n->premium, n->scheme, CALLBACKS);
}
static int32_t call_nine(const struct library* l, const struct numbers* n, void* context) {
    return l->functionNine(context, n->premium, n->scheme, CALLBACKS);
}
static int32_t call_a(const struct library* l, const struct numbers* n, void* context) {
    return l->functionA(context, n->premium, n->scheme, CALLBACKS);
}
static int32_t call_b(const struct library* l, const struct numbers* n, void* context) {
    return l->functionB(context, n->amount, n->scheme, CALLBACKS);
}

#define HEAD TERMINAL_ID, PERIOD, AUTHORIZATION, REFERENCE

/* One row per operation; the reply classes 5, 7, 9, B, D, F and H all occur. */
static const struct operation operations[] = {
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

static void twelve_digits(int32_t number, char* text, size_t size) {
    snprintf(text, size, "%012ld", (long)number);
}

static void expected_text(const struct setup* setup, const struct operation* operation,
                          enum field field, char* text, size_t size) {
    switch (field) {
    case TERMINAL_ID:
        snprintf(text, size, "%s", setup->terminal_id);
        break;
    case PERIOD:
        snprintf(text, size, "%s", setup->period);
        break;
    case AUTHORIZATION:
        snprintf(text, size, "%s", setup->authorization);
        break;
    case REFERENCE:
        snprintf(text, size, "%s", setup->reference);
        break;
    case AMOUNT:
        twelve_digits(operation->numbers.amount, text, size);
        break;
    case CASHBACK:
        twelve_digits(operation->numbers.cashback, text, size);
        break;
    case PREMIUM:
        twelve_digits(operation->numbers.premium, text, size);
        break;
    case CARDHOLDER:
        snprintf(text, size, "%s", setup->cardholder);
        break;
    }
}

static void check_reply(const struct setup* setup, const struct operation* operation,
                        int32_t result) {
    const struct recording* call = recorded();
    int completed = CHECK(result == 1);
    completed &= CHECK(call->errors == 0);
    if (!completed) {
        printf("  %s reported: %s\n", operation->name, call->error);
    }
    CHECK(call->results == 1);
    CHECK(call->context == (const void*)operation);
    for (int i = 0; i < operation->field_count; ++i) {
        char expected[MAX_TEXT];
        expected_text(setup, operation, operation->fields[i], expected, sizeof expected);
        CHECK_TEXT(call->texts[i], expected);
    }
}

void test_payments(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    for (size_t i = 0; i < sizeof operations / sizeof operations[0]; ++i) {
        const struct operation* operation = &operations[i];
        start_recording(operation->field_count);
        int32_t result = operation->call(library, &operation->numbers, (void*)operation);
        check_reply(setup, operation, result);
    }
}

void test_period_closing(const struct setup* setup) {
    const struct library* library = &setup->library;
    static const struct operation closing = {"functionC", NULL, {0, 0, 0, 0}, 4, {HEAD}};
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    start_recording(closing.field_count);
    int32_t result = library->functionC((void*)&closing, CALLBACKS);
    check_reply(setup, &closing, result);
}
