/* tcsetattr and tcgetattr for pty slaves, behaving like a UART that keeps
 * the line settings it was given. See ruvpos_ptyline.h. */
#define _GNU_SOURCE
#include "record_file.h"
#include "ruvpos_ptyline.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#define PTYLINE_EXPORT __attribute__((visibility("default")))

/* Unix98 pty slaves (/dev/pts/N) use majors 136 to 143. */
enum { PTY_SLAVE_MAJOR_FIRST = 136, PTY_SLAVE_MAJOR_LAST = 143 };

/* Enough for every pty a test run keeps alive at once; when it is full, the
 * device set longest ago gives up its record. */
enum { RECORD_SLOTS = 256 };

/* The settings last asked of one pty slave, in full, including the character format the pty did
   not take. Static storage starts zeroed, so each slot begins unused. */
struct line_record {
    int used;
    dev_t device;
    unsigned long stamp;
    struct termios settings;
};

typedef int (*tcsetattr_fn)(int, int, const struct termios*);
typedef int (*tcgetattr_fn)(int, struct termios*);

static struct line_record records[RECORD_SLOTS];
/* Counts stores rather than time: a smaller stamp means set longer ago. Guarded by records_lock,
   like the table. */
static unsigned long record_clock;
static pthread_mutex_t records_lock = PTHREAD_MUTEX_INITIALIZER;

/* The pointers are written once, inside pthread_once, and may be read without a lock by whoever
   has passed through it. */
static pthread_once_t lookup_once = PTHREAD_ONCE_INIT;
static tcsetattr_fn real_tcsetattr;
static tcgetattr_fn real_tcgetattr;

/* RTLD_NEXT searches behind this object; an ordinary lookup could find the wrappers below, which
   would then call themselves without end. */
static void look_up_real_functions(void) {
    /* memcpy because ISO C has no conversion from void* to a function pointer. */
    void* symbol = dlsym(RTLD_NEXT, "tcsetattr");
    memcpy(&real_tcsetattr, &symbol, sizeof real_tcsetattr);
    symbol = dlsym(RTLD_NEXT, "tcgetattr");
    memcpy(&real_tcgetattr, &symbol, sizeof real_tcgetattr);
}

static int is_pty_slave(const struct stat* status) {
    if (!S_ISCHR(status->st_mode)) {
        return 0;
    }
    unsigned int device_major = major(status->st_rdev);
    return device_major >= PTY_SLAVE_MAJOR_FIRST && device_major <= PTY_SLAVE_MAJOR_LAST;
}

/* Fills `device` only when it returns 1; after 0 the caller must not read it. */
static int pty_slave_device(int fd, dev_t* device) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !is_pty_slave(&status)) {
        return 0;
    }
    *device = status.st_rdev;
    return 1;
}

/* Callers hold records_lock. */
static struct line_record* find_record(dev_t device) {
    for (int i = 0; i < RECORD_SLOTS; ++i) {
        if (records[i].used && records[i].device == device) {
            return &records[i];
        }
    }
    return NULL;
}

/* Callers hold records_lock. */
static void store_record(dev_t device, const struct termios* settings) {
    /* The device's own slot comes first, so that no device ever has two records; then the first
       free slot, then the oldest. */
    struct line_record* slot = find_record(device);
    for (int i = 0; slot == NULL && i < RECORD_SLOTS; ++i) {
        if (!records[i].used) {
            slot = &records[i];
        }
    }
    if (slot == NULL) {
        slot = &records[0];
        for (int i = 1; i < RECORD_SLOTS; ++i) {
            /* With 256 devices set once each, the stamps are 1 to 256 and the next device takes
               the slot stamped 1. Had that device been set again, its stamp would be 257 and the
               slot stamped 2 would go. */
            if (records[i].stamp < slot->stamp) {
                slot = &records[i];
            }
        }
    }
    slot->used = 1;
    slot->device = device;
    slot->stamp = ++record_clock;
    slot->settings = *settings;
}

/* What the pty itself gets: everything as asked except the character format
 * that it refuses, which only the record keeps. */
static struct termios pty_acceptable(const struct termios* requested) {
    struct termios applied = *requested;
    applied.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    applied.c_cflag |= CS8;
    return applied;
}

PTYLINE_EXPORT int tcsetattr(int fd, int optional_actions, const struct termios* settings) {
    pthread_once(&lookup_once, look_up_real_functions);
    if (real_tcsetattr == NULL) {
        errno = ENOSYS;
        return -1;
    }
    dev_t device;
    /* Null settings also go straight to the real function, before pty_acceptable would dereference
       them. */
    if (settings == NULL || !pty_slave_device(fd, &device)) {
        return real_tcsetattr(fd, optional_actions, settings);
    }
    struct termios applied = pty_acceptable(settings);
    int result = real_tcsetattr(fd, optional_actions, &applied);
    /* A refused call leaves the earlier record standing, so it still describes settings that were
       accepted. */
    if (result != 0) {
        return result;
    }
    /* Table and record file are updated under one lock, so both see the calls of several threads
       in the same order. */
    pthread_mutex_lock(&records_lock);
    store_record(device, settings);
    ptyline_append_record(fd, settings);
    pthread_mutex_unlock(&records_lock);
    return result;
}

PTYLINE_EXPORT int tcgetattr(int fd, struct termios* settings) {
    pthread_once(&lookup_once, look_up_real_functions);
    if (real_tcgetattr == NULL) {
        errno = ENOSYS;
        return -1;
    }
    int result = real_tcgetattr(fd, settings);
    dev_t device;
    if (result != 0 || !pty_slave_device(fd, &device)) {
        return result;
    }
    pthread_mutex_lock(&records_lock);
    /* After a request for 7E2 the pty itself holds 8 bits without parity; the record puts 7E2 back
       into the answer. Output flags, local flags and control characters stay as the pty reports
       them. */
    const struct line_record* record = find_record(device);
    if (record != NULL) {
        settings->c_cflag = record->settings.c_cflag;
        settings->c_iflag = record->settings.c_iflag;
        cfsetispeed(settings, cfgetispeed(&record->settings));
        cfsetospeed(settings, cfgetospeed(&record->settings));
    }
    pthread_mutex_unlock(&records_lock);
    return result;
}

/* Returns 1 and fills `settings` if the device has a record; otherwise returns 0 and leaves them
   untouched. */
PTYLINE_EXPORT int ruvpos_ptyline_settings(const char* devicePath, struct termios* settings) {
    struct stat status;
    if (devicePath == NULL || settings == NULL || stat(devicePath, &status) != 0 ||
        !is_pty_slave(&status)) {
        return 0;
    }
    pthread_mutex_lock(&records_lock);
    const struct line_record* record = find_record(status.st_rdev);
    if (record != NULL) {
        *settings = record->settings;
    }
    pthread_mutex_unlock(&records_lock);
    /* The slot may be reused once the lock is released, so the pointer is only compared here; the
       copy was made above. */
    return record != NULL;
}
