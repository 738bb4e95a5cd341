/* The cases that need a second process: another program that tries the
 * port while a dialogue runs, and a dialogue that might never end. */
#include "cases.h"

#include "checks.h"
#include "host.h"
#include "line.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* What the other process saw while the dialogue ran. */
struct hold_seen {
    int refused_open; /* a plain open failed with EBUSY */
    char error[MAX_TEXT];
};

/* The other program runs as nobody: a tty's exclusive mark does not stop
 * a process that may administer the system, and the guest runs as root. */
static int become_nobody(void) {
    return setgid(65534) == 0 && setuid(65534) == 0;
}

/* Tries the device until the dialogue holds it, then asks its own copy of
 * the library for the port; stops when `done` says the dialogue is over. */
static void watch_hold(const struct guest* guest, int done, struct hold_seen* seen) {
    memset(seen, 0, sizeof *seen);
    if (!become_nobody()) {
        snprintf(seen->error, sizeof seen->error, "cannot become nobody: %s", strerror(errno));
        return;
    }
    struct pollfd over = {done, POLLIN, 0};
    while (poll(&over, 1, 10) == 0) {
        const int fd = open_device(guest->device);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        seen->refused_open = errno == EBUSY;
        if (!seen->refused_open) {
            snprintf(seen->error, sizeof seen->error, "open: %s", strerror(errno));
            return;
        }
        const struct library* library = guest->library;
        start_recording(0);
        library->initlibrary(0, guest->device, 2, 1, record_error);
        if (library->testConnection(record_error) == 1) {
            snprintf(seen->error, sizeof seen->error, "testConnection succeeded");
        } else {
            snprintf(seen->error, sizeof seen->error, "%s", recorded()->error);
        }
        library->deinitlibrary();
        return;
    }
}

static int read_all(int fd, void* data, size_t size) {
    char* at = data;
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n <= 0) {
            return 0;
        }
        at += n;
        size -= (size_t)n;
    }
    return 1;
}

void run_exclusive_hold(const struct guest* guest, const struct uart_case* c) {
    const struct library* library = guest->library;
    const struct operation* operation = c->operation;
    /* A descriptor of the test's own keeps the tty alive across the
     * library's close; without one the kernel would drop the exclusive mark
     * with the tty, whether or not the library cleared it. */
    const int held = open_device(guest->device);
    int done[2];
    int verdict[2];
    if (!CHECK(held >= 0) || !CHECK(pipe(done) == 0) || !CHECK(pipe(verdict) == 0)) {
        return;
    }
    fflush(stdout);
    const pid_t other = fork();
    if (other == 0) {
        close(held);
        close(done[1]);
        close(verdict[0]);
        struct hold_seen seen;
        watch_hold(guest, done[0], &seen);
        _exit(write(verdict[1], &seen, sizeof seen) == (ssize_t)sizeof seen ? 0 : 1);
    }
    close(done[0]);
    close(verdict[1]);
    CHECK(other > 0);

    CHECK(library->initlibrary(0, guest->device, 1, 1, record_error) == 1);
    check_reply(&terminal_reply, operation, call_operation(library, operation));
    library->deinitlibrary();

    close(done[1]);
    struct hold_seen seen;
    if (CHECK(read_all(verdict[0], &seen, sizeof seen))) {
        CHECK(seen.refused_open);
        CHECK_TEXT(seen.error, c->error);
    }
    close(verdict[0]);
    waitpid(other, NULL, 0);

    int exclusive = -1;
    CHECK(ioctl(held, TIOCGEXCL, &exclusive) == 0);
    CHECK(exclusive == 0);
    close(held);
}

/* What the dialogue against the silent terminal ended with. */
struct wait_result {
    int32_t result;
    int results;
    char error[MAX_TEXT];
    double seconds;
    int port_free;
    /* Around the whole use of the library: the I/O library's own event
     * descriptors come with the first port that it opens and go with
     * deinitlibrary. */
    int descriptors_before;
    int descriptors_after;
};

/* A library that waits without limit would hang the guest: the dialogue
 * runs in a child, which is ended if it has not answered in this time. */
enum { WAIT_BOUND_MS = 20000 };

void run_first_wait(const struct guest* guest, const struct uart_case* c) {
    const struct library* library = guest->library;
    const struct operation* operation = c->operation;
    int answer[2];
    if (!CHECK(pipe(answer) == 0)) {
        return;
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        struct wait_result r = {0};
        r.descriptors_before = open_descriptors();
        library->initlibrary(0, guest->device, 1, 1, record_error);
        const double start = now();
        r.result = call_operation(library, operation);
        r.seconds = now() - start;
        r.port_free = device_free(guest->device);
        r.results = recorded()->results;
        snprintf(r.error, sizeof r.error, "%s", recorded()->error);
        library->deinitlibrary();
        r.descriptors_after = open_descriptors();
        _exit(write(answer[1], &r, sizeof r) == (ssize_t)sizeof r ? 0 : 1);
    }
    close(answer[1]);
    struct pollfd ended = {answer[0], POLLIN, 0};
    struct wait_result r;
    const int answered = poll(&ended, 1, WAIT_BOUND_MS) == 1 && read_all(answer[0], &r, sizeof r);
    if (!answered) {
        printf("  no answer within %d s\n", WAIT_BOUND_MS / 1000);
        kill(child, SIGKILL);
    }
    waitpid(child, NULL, 0);
    close(answer[0]);
    if (!CHECK(answered)) {
        return;
    }
    CHECK(r.result == 0);
    CHECK(r.results == 0);
    CHECK_TEXT(r.error, c->error);
    if (!CHECK(r.seconds >= 5.0)) {
        printf("  gave up after %.2f s\n", r.seconds);
    }
    CHECK(r.port_free);
    CHECK(r.descriptors_after == r.descriptors_before);
}
