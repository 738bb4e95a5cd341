/*
 * Asks the host one question at a time over standard output and input, and supplies the monotonic
 * seconds for deadlines, which a change of the wall clock cannot move.
 */
#include "host.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int ask_host(const char* request, char* answer, size_t size, int bound_ms) {
    printf("@@ %s\n", request);
    /* Flushed before the wait: a request still in stdio's buffer would never get its answer. */
    fflush(stdout);
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, bound_ms) != 1) {
        return 0;
    }
    /* The console is in canonical mode: one read, one line. */
    const ssize_t n = read(STDIN_FILENO, answer, size - 1);
    if (n <= 0) {
        return 0;
    }
    answer[n] = '\0';
    answer[strcspn(answer, "\r\n")] = '\0';
    return 1;
}

double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
