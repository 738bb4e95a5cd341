/* A cash register built as Visual Studio builds one: compiled for the MSVC
 * target from RuvPosInterface.h alone and linked by Microsoft's linker, with
 * its defaults (/SAFESEH on x86), against RuvPosInterface.lib. It calls each
 * of the fifteen functions by name, so every one is bound through the import
 * library; it looks nothing up at run time. It needs no C run-time: the
 * entry point is its own, and the few kernel32 functions it uses come from an
 * import library that run-msvc-host makes. Run under Wine beside the DLL:
 *
 *   ruvpos-msvc-host.exe PORT ABORT-PORT TERMINAL-ID CARDHOLDER
 *
 * PORT leads to a simulated terminal that approves every operation with
 * TERMINAL-ID and CARDHOLDER (the card-holder text without its count),
 * ABORT-PORT to one whose operator stops the dialogue. Prints one line per
 * check and a closing count; the exit status is 0 when every check passed. */
#include "RuvPosInterface.h"
#include "texts.h"

#include <stdarg.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

enum { ARGUMENTS = 4, MAX_TEXTS = 8, MAX_TEXT = 128 };

static void write_text(const char* text) {
    unsigned long size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static int same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* Copies at most MAX_TEXT - 1 characters; the rest of a longer text is
 * dropped, which makes it compare unequal. */
static void copy(char* to, const char* from) {
    int i = 0;
    for (; i < MAX_TEXT - 1 && from[i] != '\0'; ++i) {
        to[i] = from[i];
    }
    to[i] = '\0';
}

static void append(char* to, const char* from) {
    while (*to != '\0') {
        ++to;
    }
    copy(to, from);
}

/* The terminal's echo of a number: 12 digits with leading zeros. */
static void twelve_digits(unsigned value, char* text) {
    for (int i = 11; i >= 0; --i) {
        text[i] = (char)('0' + value % 10);
        value /= 10;
    }
    text[12] = '\0';
}

static char* arguments[ARGUMENTS];
static char command_line[1024];

/* The words after the program's own name, which Wine may have quoted. */
static int read_arguments(void) {
    copy(command_line, GetCommandLineA());
    char* at = command_line;
    char end = ' ';
    if (*at == '"') {
        end = '"';
        ++at;
    }
    while (*at != '\0' && *at != end) {
        ++at;
    }
    int count = 0;
    while (*at != '\0') {
        *at++ = '\0';
        while (*at == ' ') {
            ++at;
        }
        if (*at == '\0') {
            break;
        }
        if (count == ARGUMENTS) {
            return 0;
        }
        arguments[count++] = at;
        while (*at != '\0' && *at != ' ') {
            ++at;
        }
    }
    return count == ARGUMENTS;
}

static int passed, failed;

static void check(int ok, const char* what, const char* detail) {
    ok ? ++passed : ++failed;
    write_text(ok ? "[ OK ] " : "[FAIL] ");
    write_text(what);
    if (!ok && detail != 0 && *detail != '\0') {
        write_text(": ");
        write_text(detail);
    }
    write_text("\r\n");
}

/* What the callbacks of the last call got. */
static struct {
    int errors;
    char error[MAX_TEXT];
    int results;
    void* context;
    int expected_texts;
    char texts[MAX_TEXTS][MAX_TEXT];
} call;

static void start_call(int expected_texts) {
    call.errors = 0;
    call.error[0] = '\0';
    call.results = 0;
    call.context = 0;
    call.expected_texts = expected_texts;
}

static void RUVPOS_CALL on_error(const char* text) {
    ++call.errors;
    copy(call.error, text);
}

static void RUVPOS_CALL on_result(void* context, ...) {
    ++call.results;
    call.context = context;
    va_list texts;
    va_start(texts, context);
    for (int i = 0; i < call.expected_texts; ++i) {
        copy(call.texts[i], va_arg(texts, const char*));
    }
    va_end(texts);
}

/* One operation: the numbers it sends, how many texts its reply has, and
 * which of them is the terminal's echo of one of the numbers. */
struct operation {
    const char* name;
    int32_t (*call)(const struct operation*);
    int32_t amount, cashback, premium, scheme;
    int texts;
    int echo_at;
    int32_t echoed;
};

#define CALLBACKS on_result, on_error
#define CONTEXT (void*)o

static int32_t one(const struct operation* o) {
    return functionOne(CONTEXT, o->amount, CALLBACKS);
}
static int32_t two(const struct operation* o) {
    return functionTwo(CONTEXT, o->amount, CALLBACKS);
}
static int32_t three(const struct operation* o) {
    return functionThree(CONTEXT, o->amount, o->cashback, CALLBACKS);
}
static int32_t four(const struct operation* o) {
    return functionFour(CONTEXT, o->amount, CALLBACKS);
}
static int32_t five(const struct operation* o) {
    return functionFive(CONTEXT, o->amount, CALLBACKS);
}
static int32_t six(const struct operation* o) {
    return functionSix(CONTEXT, o->amount, o->cashback, CALLBACKS);
}
static int32_t seven(const struct operation* o) {
    return functionSeven(CONTEXT, o->amount, o->premium, o->scheme, CALLBACKS);
}
static int32_t eight(const struct operation* o) {
    return functionEight(CONTEXT, o->amount, o->cashback, o->premium, o->scheme, CALLBACKS);
}
static int32_t nine(const struct operation* o) {
    return functionNine(CONTEXT, o->premium, o->scheme, CALLBACKS);
}
static int32_t a(const struct operation* o) {
    return functionA(CONTEXT, o->premium, o->scheme, CALLBACKS);
}
static int32_t b(const struct operation* o) {
    return functionB(CONTEXT, o->amount, o->scheme, CALLBACKS);
}
static int32_t c(const struct operation* o) {
    return functionC(CONTEXT, CALLBACKS);
}

/* Every number differs, so each echo shows that its number travelled in its
 * own argument: the amount is text 4, the cashback text 5, the loyalty
 * premium follows the amount and the cashback, or is text 4 without them. */
static const struct operation operations[] = {
    {"functionOne", one, 1501, 0, 0, 0, 6, 4, 1501},
    {"functionTwo", two, 2502, 0, 0, 0, 6, 4, 2502},
    {"functionThree", three, 3503, 303, 0, 0, 7, 5, 303},
    {"functionFour", four, 4504, 0, 0, 0, 6, 4, 4504},
    {"functionFive", five, 5505, 0, 0, 0, 6, 4, 5505},
    {"functionSix", six, 6506, 606, 0, 0, 7, 5, 606},
    {"functionSeven", seven, 7507, 0, 77, 7, 7, 5, 77},
    {"functionEight", eight, 8508, 808, 88, 8, 8, 6, 88},
    {"functionNine", nine, 0, 0, 99, 9, 6, 4, 99},
    {"functionA", a, 0, 0, 110, 10, 6, 4, 110},
    {"functionB", b, 11511, 0, 0, 11, 6, 4, 11511},
    {"functionC", c, 0, 0, 0, 0, 4, -1, 0},
};

/* A completed operation: one result with the row as its context, no error,
 * the terminal's id first, the echo where it belongs and the card-holder
 * text last (functionC's reply ends before it). */
static void run_operation(const struct operation* o, const char* terminal_id,
                          const char* cardholder) {
    start_call(o->texts);
    int32_t result = o->call(o);
    char detail[4 * MAX_TEXT];
    int ok = result == 1 && call.errors == 0 && call.results == 1 && call.context == (void*)o;
    if (ok) {
        ok = same(call.texts[0], terminal_id);
        if (o->echo_at >= 0) {
            char echo[13];
            twelve_digits((unsigned)o->echoed, echo);
            ok = ok && same(call.texts[o->echo_at], echo) &&
                 same(call.texts[o->texts - 1], cardholder);
        }
        copy(detail, "reply ");
        for (int i = 0; i < o->texts; ++i) {
            append(detail, i ? "|" : "");
            append(detail, call.texts[i]);
        }
    } else {
        copy(detail, call.errors ? call.error : "no complete reply");
    }
    check(ok, o->name, detail);
}

static void run(void) {
    const char* port = arguments[0];
    const char* abort_port = arguments[1];
    const char* terminal_id = arguments[2];
    char cardholder[MAX_TEXT];
    unsigned length = 0;
    while (arguments[3][length] != '\0') {
        ++length;
    }
    cardholder[0] = (char)('0' + length / 10 % 10);
    cardholder[1] = (char)('0' + length % 10);
    cardholder[2] = '\0';
    append(cardholder, arguments[3]);

    start_call(0);
    check(initlibrary(0, port, 1, 1, on_error) == 1 && call.errors == 0, "initlibrary", call.error);
    start_call(0);
    check(testConnection(on_error) == 1 && call.errors == 0, "testConnection", call.error);
    for (unsigned i = 0; i < sizeof operations / sizeof operations[0]; ++i) {
        run_operation(&operations[i], terminal_id, cardholder);
    }

    /* The terminal's operator stops the payment: one error with the text of
     * code 17, no result. */
    start_call(0);
    check(initlibrary(0, abort_port, 1, 1, on_error) == 1 && call.errors == 0,
          "initlibrary for the aborting terminal", call.error);
    start_call(6);
    int32_t result = functionOne(0, 1500, on_result, on_error);
    check(result == 0 && call.results == 0 && call.errors == 1 && same(call.error, stopped_by_user),
          "functionOne stopped by the terminal's operator", call.error);

    start_call(0);
    check(deinitlibrary() == 1, "deinitlibrary", "");
    start_call(0);
    check(testConnection(on_error) == 0 && call.errors == 1,
          "testConnection after deinitlibrary is refused", "it went ahead");
}

static void write_count(int value) {
    char digits[12];
    int at = 11;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    write_text(digits + at);
}

void start(void) {
    if (read_arguments()) {
        run();
    } else {
        write_text("usage: ruvpos-msvc-host.exe PORT ABORT-PORT TERMINAL-ID CARDHOLDER\r\n");
        ++failed;
    }
    write_count(passed);
    write_text(" passed, ");
    write_count(failed);
    write_text(" failed\r\n");
    ExitProcess(failed == 0 ? 0 : 1);
}
