/* The guest's cash register: runs every case on one serial device of the
 * virtual machine against the terminal that the host plays on the other
 * end of it.
 *
 *   uart-guest LIBRARY DEVICE
 *
 * Before a case that needs a terminal it asks the host for one on the
 * console, with a line "@@ terminal DEVICE OPTIONS", and goes on once the
 * host answers "go" on standard input. Each case ends with a line "ok NAME"
 * or "FAIL NAME", the run with "DEVICE: N passed, M failed" and the line
 * "@@ summary DEVICE N M" for the host. */
#include "cases.h"
#include "checks.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Starting a simulator takes the host well under a second. */
enum { TERMINAL_BOUND_MS = 60000 };

static int terminal_ready(const char* device, const char* options) {
    printf("@@ terminal %s %s\n", device, options);
    fflush(stdout);
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    char answer[16] = {0};
    if (poll(&input, 1, TERMINAL_BOUND_MS) != 1 ||
        read(STDIN_FILENO, answer, sizeof answer - 1) <= 0) {
        printf("  the host started no terminal\n");
        return 0;
    }
    return strncmp(answer, "go", 2) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY DEVICE\n", argv[0]);
        return 2;
    }
    struct library library;
    if (!load_library(argv[1], &library)) {
        return 1;
    }
    const struct guest guest = {&library, argv[2]};
    int passed = 0;
    for (int i = 0; i < uart_case_count; ++i) {
        const struct uart_case* c = &uart_cases[i];
        const int failures = check_failures;
        if (c->terminal == NULL || CHECK(terminal_ready(guest.device, c->terminal))) {
            c->run(&guest, c);
        }
        const int ok = check_failures == failures;
        passed += ok;
        if (c->name != NULL) {
            printf("%s %s: %s\n", ok ? "ok  " : "FAIL", guest.device, c->name);
        } else {
            printf("%s %s: %s dialogue\n", ok ? "ok  " : "FAIL", guest.device, c->operation->name);
        }
        fflush(stdout);
    }
    const int failed = uart_case_count - passed;
    printf("%s: %d passed, %d failed\n", guest.device, passed, failed);
    printf("@@ summary %s %d %d\n", guest.device, passed, failed);
    return failed == 0 ? 0 : 1;
}
