/* pipe2, for pipes that the terminal started after the pull does not inherit. */
#define _GNU_SOURCE
/* The USB cable pulled in the middle of a payment, at each of the three
 * waits of a dialogue, and plugged back in: the call must return at once
 * with the line's failure and leave nothing of the port behind, and the
 * same library, without a new initlibrary, must then complete a payment.
 *
 * The payment runs in a child, so that a call that never returns is ended
 * and the cable is pulled while the call waits. */
#include "cable.h"
#include "cases.h"
#include "checks.h"
#include "host.h"
#include "line.h"
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* How the library's text for a line that failed under a wait begins; the
 * rest is the system's text for the failure. */
#define READ_FAILURE "read: "
/* The call must see the pull within this. */
#define RETURN_BOUND_S 1.0
/* A library that waits on after the pull would hang the guest: the child
 * is ended after this. */
enum { CHILD_BOUND_MS = 20000 };

const struct pull_case pull_cases[] = {
    {"cable pulled during the first wait", "--trace --fault approval:silence",
     "ECR->POS  '1' RequestApproval1", 1},
    {"cable pulled while the amount request is awaited", "--trace --fault request:silence",
     "POS->ECR  ACK", 1},
    {"cable pulled while the reply is awaited", "--trace --fault reply:silence", "POS->ECR  ACK",
     2},
};
const int pull_case_count = sizeof pull_cases / sizeof pull_cases[0];

/* What the child's first call ended with. */
struct pulled_call {
    int32_t result;
    int results;
    int errors;
    char error[MAX_TEXT];
    double returned;
    /* Descriptors of the child that still name the device. */
    int device_descriptors;
};

static int read_bounded(int fd, void* data, size_t size, int bound_ms) {
    char* at = data;
    const double deadline = now() + bound_ms / 1000.0;
    while (size > 0) {
        struct pollfd ready = {fd, POLLIN, 0};
        const int left = (int)((deadline - now()) * 1000);
        if (left <= 0 || poll(&ready, 1, left) != 1) {
            return 0;
        }
        const ssize_t n = read(fd, at, size);
        if (n <= 0) {
            return 0;
        }
        at += n;
        size -= (size_t)n;
    }
    return 1;
}

/* The cash register: a payment that the pull ends, then, on the parent's
 * word, one more with the same library state. Its checks of the second
 * payment count in the child; it sends how many failed. */
static void pay_twice(const struct guest* guest, int report, int go) {
    const struct library* library = guest->library;
    const struct operation* operation = &payments[0];
    const int before = open_descriptors();
    library->initlibrary(0, guest->device, 1, 1, record_error);
    struct pulled_call first = {0};
    first.result = call_operation(library, operation);
    first.returned = now();
    first.results = recorded()->results;
    first.errors = recorded()->errors;
    snprintf(first.error, sizeof first.error, "%s", recorded()->error);
    first.device_descriptors = descriptors_naming(guest->device);
    char word;
    if (write(report, &first, sizeof first) != (ssize_t)sizeof first || read(go, &word, 1) != 1) {
        _exit(1);
    }
    const int failures = check_failures;
    check_reply(&terminal_reply, operation, call_operation(library, operation));
    library->deinitlibrary();
    if (!CHECK(open_descriptors() == before)) {
        printf("  descriptors before initlibrary %d, after deinitlibrary %d\n", before,
               open_descriptors());
    }
    const int failed = check_failures - failures;
    fflush(stdout);
    _exit(write(report, &failed, sizeof failed) == (ssize_t)sizeof failed ? 0 : 1);
}

static void check_pulled_call(const struct pulled_call* first, double pulled) {
    CHECK(first->result == 0);
    CHECK(first->results == 0);
    CHECK(first->errors == 1);
    CHECK(strncmp(first->error, READ_FAILURE, strlen(READ_FAILURE)) == 0);
    const double after = first->returned - pulled;
    printf("  returned %.0f ms after the pull with \"%s\"\n", after * 1000, first->error);
    CHECK(after <= RETURN_BOUND_S);
    CHECK(first->device_descriptors == 0);
}

void run_pull(const struct guest* guest, const struct pull_case* c) {
    int report[2];
    int go[2];
    if (!CHECK(pipe2(report, O_CLOEXEC) == 0) || !CHECK(pipe2(go, O_CLOEXEC) == 0)) {
        return;
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        /* Only its two pipes: a copy of the guest terminal's input would
         * keep that simulator from ending when the guest closes its own. */
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report[1] && fd != go[0]) {
                close(fd);
            }
        }
        pay_twice(guest, report[1], go[0]);
    }
    close(report[1]);
    close(go[0]);
    if (!CHECK(child > 0)) {
        close(report[0]);
        close(go[1]);
        return;
    }
    print_kernel_messages();
    const double pulled = guest->cable->pull(guest, c->cue, c->cue_count);
    struct pulled_call first;
    const int answered = read_bounded(report[0], &first, sizeof first, CHILD_BOUND_MS);
    if (CHECK(pulled >= 0) && CHECK(answered)) {
        check_pulled_call(&first, pulled);
    }
    print_kernel_messages();
    /* Plugged back after any pull, whatever the call did, for the cases
     * after this one. */
    const int plugged = pulled >= 0 && CHECK(guest->cable->plug(guest));
    print_kernel_messages();
    int failed = -1;
    if (answered && plugged && CHECK(device_free(guest->device)) &&
        CHECK(terminal_start(guest, TERMINAL_REPLY))) {
        CHECK(write(go[1], "g", 1) == 1);
        CHECK(read_bounded(report[0], &failed, sizeof failed, CHILD_BOUND_MS));
    }
    CHECK(failed == 0);
    close(go[1]);
    close(report[0]);
    if (failed < 0) {
        kill(child, SIGKILL);
    }
    waitpid(child, NULL, 0);
}
