/* close for pty slaves: it drops their unread input, as a serial port's
 * driver does when the port is closed, and fails on cue, for tests of what a
 * program does when the operating system reports an error from closing its
 * serial device. Linux releases the descriptor even when close reports an
 * error, and so does this: the real close runs, then EIO is reported. See
 * ruvpos_ptyline.h. */
#define _GNU_SOURCE
#include "ruvpos_ptyline.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#define PTYLINE_EXPORT __attribute__((visibility("default")))

/* Unix98 pty slaves (/dev/pts/N) use majors 136 to 143. */
enum { PTY_SLAVE_MAJOR_FIRST = 136, PTY_SLAVE_MAJOR_LAST = 143 };

typedef int (*close_fn)(int);

static pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
static int armed;
static dev_t armed_device;

static pthread_once_t lookup_once = PTHREAD_ONCE_INIT;
static close_fn real_close;

static void look_up_real_close(void) {
    void* symbol = dlsym(RTLD_NEXT, "close");
    memcpy(&real_close, &symbol, sizeof real_close);
}

/* Whether this close is the one armed to fail; disarms it. */
static int take_fault(int fd) {
    int fails = 0;
    pthread_mutex_lock(&fault_lock);
    if (armed) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == armed_device) {
            armed = 0;
            fails = 1;
        }
    }
    pthread_mutex_unlock(&fault_lock);
    return fails;
}

/* Whether another open of the device holds its lock, as the library holds
 * its port for a whole dialogue; a lock this descriptor holds itself, or
 * none, does not count. */
static int locked_by_another(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK;
}

/* What the terminal sent and the closing program did not read would wait on
 * a pty for the next program that opens it, which would take it for the
 * answer to its own first frame. A serial port drops it on close. A program
 * that opened the line only to be refused (it found the library's lock) and
 * closes it again is not the port's user: the input belongs to the one that
 * holds the lock, in the middle of its dialogue. */
static void drop_unread_input(int fd) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
        major(status.st_rdev) >= PTY_SLAVE_MAJOR_FIRST &&
        major(status.st_rdev) <= PTY_SLAVE_MAJOR_LAST) {
        const int saved = errno;
        if (!locked_by_another(fd)) {
            tcflush(fd, TCIFLUSH);
        }
        errno = saved;
    }
}

PTYLINE_EXPORT int close(int fd) {
    pthread_once(&lookup_once, look_up_real_close);
    if (real_close == NULL) {
        errno = ENOSYS;
        return -1;
    }
    drop_unread_input(fd);
    const int fails = take_fault(fd);
    const int result = real_close(fd);
    if (fails && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

PTYLINE_EXPORT int ruvpos_ptyline_fail_next_close(const char* devicePath) {
    struct stat status;
    if (devicePath == NULL || stat(devicePath, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return 0;
    }
    pthread_mutex_lock(&fault_lock);
    armed = 1;
    armed_device = status.st_rdev;
    pthread_mutex_unlock(&fault_lock);
    return 1;
}
