#include "cable.h"

#include "cases.h"
#include "checks.h"
#include "host.h"
#include "terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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

/* The gadget's cable is its port on the dummy host controller's root hub:
 * switching the port's power off is what pulling the plug does. The host
 * side sees its device go, the gadget loses its connection and hangs up
 * its tty, and the gadget's serial function stays bound, so its tty keeps
 * its name. Unbinding the gadget's driver instead would free that tty and
 * make a new one on the bind, and the kernel keeps the old tty's number
 * until it has released the terminal's last open of it, in deferred work
 * after the close: a bind that came first got ttyGS1. */
static char port_disable[PATH_MAX + sizeof "/disable"];

static int write_file(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text);
}

/* The port that the device is plugged into, as its "disable" attribute:
 * the USB device of the tty's interface links to it. */
static int find_port(const char* device) {
    const char* name = strrchr(device, '/');
    char link[PATH_MAX];
    char port[PATH_MAX];
    snprintf(link, sizeof link, "/sys/class/tty/%s/device/../port",
             name != NULL ? name + 1 : device);
    if (realpath(link, port) == NULL) {
        return 0;
    }
    snprintf(port_disable, sizeof port_disable, "%s/disable", port);
    return 1;
}

static void list_ttys(const char* directory) {
    DIR* ttys = opendir(directory);
    if (ttys == NULL) {
        return;
    }
    printf("  %s:", directory);
    for (struct dirent* entry = readdir(ttys); entry != NULL; entry = readdir(ttys)) {
        if (strncmp(entry->d_name, "ttyGS", 5) == 0 || strncmp(entry->d_name, "ttyACM", 6) == 0) {
            printf(" %s", entry->d_name);
        }
    }
    printf("\n");
    closedir(ttys);
}

/* Which USB serial ttys there are, when one is missing. */
static void show_ttys(void) {
    list_ttys("/dev");
    list_ttys("/sys/class/tty");
}

static double gadget_pull(const struct guest* guest, const char* cue, int count) {
    if (!find_port(guest->device)) {
        printf("  %s is on no USB port\n", guest->device);
        return -1;
    }
    if (!terminal_cue(cue, count, CUE_BOUND_MS)) {
        printf("  the terminal's trace showed no \"%s\" (%d) within %d s\n", cue, count,
               CUE_BOUND_MS / 1000);
        return -1;
    }
    poll(NULL, 0, SETTLE_MS);
    const double pulled = now();
    if (!write_file(port_disable, "1")) {
        printf("  switching %s off failed\n", port_disable);
        return -1;
    }
    return pulled;
}

static int gadget_plug(const struct guest* guest) {
    /* The terminal's end of the pulled cable was hung up: that terminal is
     * done, and the next one opens the same tty. */
    terminal_stop();
    struct stat node;
    if (!CHECK(stat(guest->gadget, &node) == 0)) {
        printf("  %s went with the cable\n", guest->gadget);
        show_ttys();
    }
    if (!write_file(port_disable, "0")) {
        printf("  switching %s on again failed\n", port_disable);
        return 0;
    }
    if (!wait_for_node(guest->device, PLUG_BOUND_MS)) {
        show_ttys();
        return 0;
    }
    return 1;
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
