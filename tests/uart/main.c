/* The guest's cash register: runs every case on one serial device of the
 * virtual machine against the terminal on the other end of it.
 *
 *   uart-guest LIBRARY DEVICE [--host-cable | --gadget TTY] [--only TEXT]
 *
 * Without an option the host plays the terminal and the device has no
 * cable to pull (the 8250 UART). --host-cable: the device is a USB adapter
 * that the host pulls and plugs back. --gadget TTY: the device is the host
 * side of a USB gadget, the guest runs the terminal on the gadget's TTY
 * and pulls the cable by switching the power of the device's USB port
 * off. --only TEXT: only the cases whose names contain TEXT run.
 *
 * Before a case that needs the host's terminal it asks for one on the
 * console, with a line "@@ terminal DEVICE OPTIONS", and goes on once the
 * host answers "go" on standard input. Each case ends with a line "ok NAME"
 * or "FAIL NAME", the run with "DEVICE: N passed, M failed" and the line
 * "@@ summary DEVICE N M" for the host. */
#include "cable.h"
#include "cases.h"
#include "checks.h"
#include "terminal.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* No case takes more than a few seconds; one that takes this long hangs. */
enum { CASE_BOUND_S = 60 };

/* What the watchdog says, made before each case: a signal handler may only
 * write it. */
static char watchdog_text[256];

/* Ends the hung case, its children and the guest's own terminal with it
 * (the run is their process group); the missing summary fails the run. */
static void watchdog(int signal) {
    (void)signal;
    if (write(STDOUT_FILENO, watchdog_text, strlen(watchdog_text)) < 0) {
        _exit(1);
    }
    kill(0, SIGKILL);
}

static int run_case(const struct guest* guest, const char* name, const char* terminal,
                    void (*run)(const struct guest*, const void*), const void* c) {
    snprintf(watchdog_text, sizeof watchdog_text,
             "FAIL %s: %s: still running after %d s, the run is ended\n", guest->device, name,
             CASE_BOUND_S);
    alarm(CASE_BOUND_S);
    const int failures = check_failures;
    if (terminal == NULL || CHECK(terminal_start(guest, terminal))) {
        run(guest, c);
    }
    terminal_end(guest, check_failures == failures);
    alarm(0);
    const int ok = check_failures == failures;
    printf("%s %s: %s\n", ok ? "ok  " : "FAIL", guest->device, name);
    fflush(stdout);
    return ok;
}

static void run_table_case(const struct guest* guest, const void* c) {
    const struct uart_case* table_case = c;
    table_case->run(guest, table_case);
}

static void run_pull_case(const struct guest* guest, const void* c) {
    run_pull(guest, c);
}

/* The text that a case's name must contain to run; every name has "". */
static const char* only = "";

static int parse(int argc, char** argv, struct guest* guest) {
    if (argc >= 5 && strcmp(argv[argc - 2], "--only") == 0) {
        only = argv[argc - 1];
        argc -= 2;
    }
    if (argc == 3) {
        return 1;
    }
    if (argc == 4 && strcmp(argv[3], "--host-cable") == 0) {
        guest->cable = &host_cable;
        return 1;
    }
    if (argc == 5 && strcmp(argv[3], "--gadget") == 0) {
        guest->gadget = argv[4];
        guest->cable = &gadget_cable;
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    struct library library;
    struct guest guest = {&library, argc > 2 ? argv[2] : NULL, NULL, NULL};
    if (!parse(argc, argv, &guest)) {
        fprintf(stderr, "usage: %s LIBRARY DEVICE [--host-cable | --gadget TTY] [--only TEXT]\n",
                argv[0]);
        return 2;
    }
    if (!load_library(argv[1], &library)) {
        return 1;
    }
    setpgid(0, 0);
    signal(SIGALRM, watchdog);
    print_kernel_messages();
    int passed = 0;
    int count = 0;
    for (int i = 0; i < uart_case_count; ++i) {
        const struct uart_case* c = &uart_cases[i];
        char name[128];
        snprintf(name, sizeof name, "%s%s", c->name != NULL ? c->name : c->operation->name,
                 c->name != NULL ? "" : " dialogue");
        if (strstr(name, only) != NULL) {
            passed += run_case(&guest, name, c->terminal, run_table_case, c);
            ++count;
        }
    }
    for (int i = 0; guest.cable != NULL && i < pull_case_count; ++i) {
        if (strstr(pull_cases[i].name, only) != NULL) {
            passed += run_case(&guest, pull_cases[i].name, pull_cases[i].terminal, run_pull_case,
                               &pull_cases[i]);
            ++count;
        }
    }
    const int failed = count - passed;
    printf("%s: %d passed, %d failed\n", guest.device, passed, failed);
    printf("@@ summary %s %d %d\n", guest.device, passed, failed);
    return failed == 0 ? 0 : 1;
}
