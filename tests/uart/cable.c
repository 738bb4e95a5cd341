#include "cable.h"

#include "cases.h"
#include "host.h"
#include "terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A dialogue reaches each cue well within this. */
enum { CUE_BOUND_MS = 10000 };
/* After the cue, long enough for the library to have read the terminal's
 * last byte and to wait at the next step; short of the first wait's 5 s. */
enum { SETTLE_MS = 300 };
/* A USB device enumerates again in about half a second. */
enum { PLUG_BOUND_MS = 10000 };

static int wait_for_node(const char* path, int bound_ms) {
    const double deadline = now() + bound_ms / 1000.0;
    struct stat node;
    while (stat(path, &node) != 0) {
        if (now() > deadline) {
            printf("  %s did not come back within %d s\n", path, bound_ms / 1000);
            return 0;
        }
        poll(NULL, 0, 20);
    }
    return 1;
}

/* The host answers "pulled SECONDS", how long ago it pulled the adapter. */
static double host_pull(const struct guest* guest, const char* cue, int count) {
    char request[256];
    char answer[64];
    snprintf(request, sizeof request, "pull %s %d %s", guest->device, count, cue);
    if (!ask_host(request, answer, sizeof answer, CUE_BOUND_MS + 5000) ||
        strncmp(answer, "pulled ", 7) != 0) {
        printf("  the host did not pull the cable\n");
        return -1;
    }
    return now() - atof(answer + 7);
}

static int host_plug(const struct guest* guest) {
    char request[128];
    char answer[16];
    snprintf(request, sizeof request, "plug %s", guest->device);
    if (!ask_host(request, answer, sizeof answer, PLUG_BOUND_MS) ||
        strcmp(answer, "plugged") != 0) {
        printf("  the host did not plug the cable back in\n");
        return 0;
    }
    return wait_for_node(guest->device, PLUG_BOUND_MS);
}

const struct cable host_cable = {host_pull, host_plug};

#define GADGET_DRIVER "/sys/bus/gadget/drivers/g_serial"

/* The gadget that the driver is bound to, gadget.0 on this kernel. */
static char gadget_name[256];

static int write_file(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text);
}

static int find_gadget(void) {
    DIR* driver = opendir(GADGET_DRIVER);
    if (driver == NULL) {
        return 0;
    }
    gadget_name[0] = '\0';
    for (struct dirent* entry = readdir(driver); entry != NULL; entry = readdir(driver)) {
        if (strncmp(entry->d_name, "gadget", 6) == 0) {
            snprintf(gadget_name, sizeof gadget_name, "%s", entry->d_name);
        }
    }
    closedir(driver);
    return gadget_name[0] != '\0';
}

static double gadget_pull(const struct guest* guest, const char* cue, int count) {
    (void)guest;
    if (!find_gadget()) {
        printf("  no gadget is bound to %s\n", GADGET_DRIVER);
        return -1;
    }
    if (!terminal_cue(cue, count, CUE_BOUND_MS)) {
        printf("  the terminal's trace showed no \"%s\" (%d) within %d s\n", cue, count,
               CUE_BOUND_MS / 1000);
        return -1;
    }
    poll(NULL, 0, SETTLE_MS);
    const double pulled = now();
    if (!write_file(GADGET_DRIVER "/unbind", gadget_name)) {
        printf("  unbinding %s failed\n", gadget_name);
        return -1;
    }
    return pulled;
}

static int gadget_plug(const struct guest* guest) {
    /* The terminal's end of the pulled cable went with it: a simulator
     * still holding it would have the gadget come back as ttyGS1. */
    terminal_stop();
    if (!write_file(GADGET_DRIVER "/bind", gadget_name)) {
        printf("  binding %s again failed\n", gadget_name);
        return 0;
    }
    return wait_for_node(guest->gadget, PLUG_BOUND_MS) &&
           wait_for_node(guest->device, PLUG_BOUND_MS);
}

const struct cable gadget_cable = {gadget_pull, gadget_plug};

void print_kernel_messages(void) {
    static int log = -1;
    if (log < 0) {
        log = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (log < 0) {
            return;
        }
        lseek(log, 0, SEEK_END);
        return;
    }
    char record[1024];
    ssize_t n;
    /* One record a read: "LEVEL,SEQUENCE,MICROSECONDS,FLAGS;TEXT\n". */
    while ((n = read(log, record, sizeof record - 1)) > 0) {
        record[n] = '\0';
        const char* text = strchr(record, ';');
        unsigned long long microseconds = 0;
        sscanf(record, "%*u,%*u,%llu", &microseconds);
        printf("  kernel [%.6f]: %.*s\n", (double)microseconds / 1e6,
               (int)strcspn(text != NULL ? text + 1 : record, "\n"),
               text != NULL ? text + 1 : record);
    }
}
