/* A cash register's payment in C: the smallest host of RuvPosInterface.
 *
 *   ruvpos-c-host PORT [AMOUNT]
 *
 * Sets the library up for the terminal on PORT (COM3, /dev/ttyUSB0) as cash
 * register 1 with operator 1, asks for a payment of AMOUNT (default 1500,
 * in the currency's smallest unit), prints the terminal's reply and
 * releases the library. Exits with 0 when the payment went through. The
 * library's texts are printed as UTF-8. */
#include <RuvPosInterface.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#endif

/* The fields of the reply to functionOne, in the order onResult gets them. */
static const char* const reply_fields[] = {
    "TerminalId", "BookkeepingPeriod", "AuthorizationCode", "RetrievalReferenceNumber",
    "AMount",     "CardholderId",
};
#define REPLY_FIELD_COUNT (sizeof reply_fields / sizeof reply_fields[0])

struct payment {
    int approved;
};

/* Unicode of the windows-1251 bytes 0x80 to 0xBF (0x98, unassigned, as
 * Windows maps it); 0xC0 to 0xFF are the letters from U+0410 on, in order. */
static const unsigned short cp1251_upper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

/* Writes a windows-1251 text of the library as UTF-8. */
static void put_utf8(FILE* out, const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p != 0; ++p) {
        const unsigned code = *p < 0x80   ? *p
                              : *p < 0xC0 ? cp1251_upper[*p - 0x80]
                                          : 0x0410u + (*p - 0xC0u);
        if (code < 0x80) {
            fputc((int)code, out);
        } else if (code < 0x800) {
            fputc((int)(0xC0 | code >> 6), out);
            fputc((int)(0x80 | (code & 0x3F)), out);
        } else {
            fputc((int)(0xE0 | code >> 12), out);
            fputc((int)(0x80 | (code >> 6 & 0x3F)), out);
            fputc((int)(0x80 | (code & 0x3F)), out);
        }
    }
}

/* The texts belong to the library and last only during the call: a real
 * register copies what it keeps, such as the authorisation code for the
 * receipt. Texts about the terminal's response codes and the port are
 * windows-1251 Bulgarian; they are shown here as UTF-8. */
static void RUVPOS_CALL on_error(const char* text) {
    fputs("payment failed: ", stderr);
    put_utf8(stderr, text);
    fputc('\n', stderr);
}

static void RUVPOS_CALL on_result(void* context, ...) {
    struct payment* payment = context;
    va_list texts;
    va_start(texts, context);
    for (size_t i = 0; i < REPLY_FIELD_COUNT; ++i) {
        printf("%-26s ", reply_fields[i]);
        put_utf8(stdout, va_arg(texts, const char*));
        putchar('\n');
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
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);
#endif

    if (!initlibrary(0, argv[1], 1, 1, on_error)) {
        return 1;
    }
    struct payment payment = {0};
    const int32_t ok = functionOne(&payment, amount, on_result, on_error);
    deinitlibrary();
    return ok == 1 && payment.approved ? 0 : 1;
}
