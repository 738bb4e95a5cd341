/* pipe2, for pipes that a started simulator does not inherit. */
#define _GNU_SOURCE
#include "terminal.h"

#include "checks.h"
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Starting a simulator takes the host well under a second. */
enum { HOST_BOUND_MS = 60000 };
/* A simulator opens its line in milliseconds, and ends at once when its
 * standard input closes. */
enum { SIM_BOUND_MS = 10000 };

#define SIMULATOR "/bin/ruvpos-sim"
#define SIM_LOG "/tmp/terminal.log"
/* What ruvpos-sim says of a tty that takes no line settings. */
#define NO_SETTINGS_NOTE "has no line settings of its own"

/* The guest's own terminal: its process, the write end of its standard
 * input (closing it ends the simulator) and the read end of its trace. */
static pid_t sim_pid;
static int sim_input = -1;
static int sim_trace = -1;
/* Everything read from the simulator since it started, kept across calls of terminal_cue; the last
   byte is reserved for the terminating null. */
static char trace[65536];
static size_t trace_length;

/* Tells whether a process has the path open by comparing the targets of its descriptor links
   exactly. A process that has already gone gives 0. */
static int holds(pid_t pid, const char* path) {
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%d/fd", (int)pid);
    DIR* directory = opendir(fds);
    if (directory == NULL) {
        return 0;
    }
    int held = 0;
    for (struct dirent* entry = readdir(directory); entry != NULL && !held;
         entry = readdir(directory)) {
        char link[384];
        char target[256];
        snprintf(link, sizeof link, "%s/%s", fds, entry->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            held = strcmp(target, path) == 0;
        }
    }
    closedir(directory);
    return held;
}

/* Closes the pipes first, as the end of its input is what makes the simulator leave, then polls
   for its exit every 10 ms. One that outlasts the bound counts as a failed check and is killed,
   and is reaped in either case. Setting sim_pid to 0 at the end makes a repeated call harmless. */
void terminal_stop(void) {
    if (sim_pid <= 0) {
        return;
    }
    close(sim_input);
    close(sim_trace);
    sim_input = sim_trace = -1;
    const double deadline = now() + SIM_BOUND_MS / 1000.0;
    while (waitpid(sim_pid, NULL, WNOHANG) == 0) {
        if (now() > deadline) {
            printf("  ruvpos-sim did not end within %d s\n", SIM_BOUND_MS / 1000);
            check_failures++;
            kill(sim_pid, SIGKILL);
            waitpid(sim_pid, NULL, 0);
            break;
        }
        poll(NULL, 0, 10);
    }
    sim_pid = 0;
}

static int start_own(const char* tty, const char* options) {
    terminal_stop();
    char words[512];
    /* strtok writes into its text, so the options are split in a copy. Words are parted at spaces
       alone, without quoting, so no option value may contain one. */
    snprintf(words, sizeof words, "%s", options);
    char* argv[32] = {SIMULATOR, "--device", (char*)tty};
    int argc = 3;
    /* Three entries are taken, so words fill indexes 3 to 30, at most 28 of them, and index 31
       stays for the closing NULL. */
    for (char* word = strtok(words, " "); word != NULL && argc < 31; word = strtok(NULL, " ")) {
        argv[argc++] = word;
    }
    argv[argc] = NULL;
    int input[2];
    int output[2];
    const int log = open(SIM_LOG, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0 || pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        return 0;
    }
    fflush(stdout);
    sim_pid = fork();
    if (sim_pid == 0) {
        /* dup2 does not copy the close-on-exec flag: these three survive execv, while the original
           pipe ends and the log descriptor close. */
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(SIMULATOR, argv);
        _exit(127);
    }
    /* The parent gives up the child's ends; if it kept output[1], reading the trace would never
       report the end after the simulator exits. */
    close(input[0]);
    close(output[1]);
    close(log);
    sim_input = input[1];
    sim_trace = output[0];
    trace_length = 0;
    const double deadline = now() + SIM_BOUND_MS / 1000.0;
    /* The tty showing up among the child's descriptors is the sign of readiness. A child that
       exits early, for instance with 127 after a failed execv, ends the wait before the deadline. */
    while (now() < deadline && waitpid(sim_pid, NULL, WNOHANG) == 0) {
        if (holds(sim_pid, tty)) {
            return 1;
        }
        poll(NULL, 0, 20);
    }
    return 0;
}

int terminal_start(const struct guest* guest, const char* options) {
    if (guest->gadget != NULL) {
        return start_own(guest->gadget, options);
    }
    char request[600];
    char answer[16];
    snprintf(request, sizeof request, "terminal %s %s", guest->device, options);
    if (!ask_host(request, answer, sizeof answer, HOST_BOUND_MS)) {
        printf("  the host started no terminal\n");
        return 0;
    }
    /* Any answer other than exactly "go" counts as a failed start. */
    return strcmp(answer, "go") == 0;
}

/* Counts occurrences, not lines: a part that stands twice on one line counts twice. */
static int count_lines(const char* text, const char* part) {
    int count = 0;
    for (const char* at = strstr(text, part); at != NULL; at = strstr(at + 1, part)) {
        ++count;
    }
    return count;
}

void terminal_end(const struct guest* guest, int case_ok) {
    if (guest->gadget == NULL || sim_pid <= 0) {
        return;
    }
    /* The simulator must have ended before its log is read, or its last messages could be missing. */
    terminal_stop();
    char said[4096] = {0};
    const int log = open(SIM_LOG, O_RDONLY | O_CLOEXEC);
    if (log >= 0) {
        const ssize_t n = read(log, said, sizeof said - 1);
        /* A log that cannot be read leaves the text empty, so noted is 0 and the check below
           fails. */
        said[n > 0 ? n : 0] = '\0';
        close(log);
    }
    const int noted = count_lines(said, NO_SETTINGS_NOTE);
    const int warned = count_lines(said, "warning:");
    if (!CHECK(noted == 1 && warned == 0) || !case_ok) {
        printf("  the terminal on %s reported:\n", guest->gadget);
        /* strtok cuts the text apart here, so both counts have to be taken before. */
        for (char* line = strtok(said, "\n"); line != NULL; line = strtok(NULL, "\n")) {
            printf("    %s\n", line);
        }
    }
}

/* Searches what has already arrived before it waits, so a cue that came earlier is found at once.
   The count runs from the simulator's start: with a count of 2, the first match alone keeps it
   waiting. */
int terminal_cue(const char* cue, int count, int bound_ms) {
    const double deadline = now() + bound_ms / 1000.0;
    for (;;) {
        trace[trace_length] = '\0';
        /* The whole trace is searched again after each read, since a cue may arrive split over two
           reads. */
        if (count_lines(trace, cue) >= count) {
            return 1;
        }
        const int left = (int)((deadline - now()) * 1000);
        struct pollfd output = {sim_trace, POLLIN, 0};
        if (left <= 0 || poll(&output, 1, left) != 1) {
            return 0;
        }
        const ssize_t n = read(sim_trace, trace + trace_length, sizeof trace - 1 - trace_length);
        /* Zero means that the simulator closed its output or that the buffer is full, which makes
           the requested size 0; neither can bring the cue any more. */
        if (n <= 0) {
            return 0;
        }
        trace_length += (size_t)n;
    }
}
