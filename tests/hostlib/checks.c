/*
 * Prints and counts failed checks without stopping the program. Both check functions add to
 * check_failures and return nonzero on success, so a caller can still branch on a single result.
 */
#include "checks.h"

#include <stdio.h>
#include <string.h>

int check_failures;

int check_true(int ok, const char* what, const char* file, int line) {
    if (!ok) {
        ++check_failures;
        printf("  %s:%d: check failed: %s\n", file, line, what);
    }
    return ok;
}

static void print_escaped(const char* text) {
    for (const unsigned char* byte = (const unsigned char*)text; *byte != 0; ++byte) {
        /* The backslash is escaped too, so that a literal \x41 in a text cannot be confused with
           an escaped byte. */
        if (*byte < 0x20 || *byte > 0x7e || *byte == '\\') {
            printf("\\x%02x", *byte);
        } else {
            putchar(*byte);
        }
    }
}

int check_text(const char* got, const char* expected, const char* what, const char* file,
               int line) {
    if (strcmp(got, expected) == 0) {
        return 1;
    }
    ++check_failures;
    printf("  %s:%d: %s is \"", file, line, what);
    print_escaped(got);
    printf("\", expected \"");
    print_escaped(expected);
    printf("\"\n");
    return 0;
}
