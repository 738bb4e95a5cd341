/* read, write and poll counted on the descriptors of one device. See
 * IoCount.h. */
#define _GNU_SOURCE
/* Fortified headers bring inline definitions of read and poll of their own,
 * which the definitions here would clash with. */
#undef _FORTIFY_SOURCE
#include "IoCount.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

/* The wrappers must be visible in the dynamic symbol table, even in a build that hides symbols by
   default; otherwise preloading would not put them in front of the C library's functions and dlsym
   would not find the watch and read functions. */
#define IOCOUNT_EXPORT __attribute__((visibility("default")))

/* Descriptors at or above this number are never counted; the bench process
 * keeps only a handful open. */
enum { TRACKED_DESCRIPTORS = 1024, PATH_CAPACITY = 256 };

/* Variadic like open itself, so that a call through the pointer follows the calling convention the
   real function expects. */
typedef int (*open_fn)(const char*, int, ...);
typedef int (*close_fn)(int);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*poll_fn)(struct pollfd*, nfds_t, int);

/* Each wrapper passes through this before using a real_ pointer, because any of them may be the
   first one called, and from any thread. */
static pthread_once_t lookup_once = PTHREAD_ONCE_INIT;
static open_fn real_open;
static close_fn real_close;
static read_fn real_read;
static write_fn real_write;
static poll_fn real_poll;

/* Empty until the first watch call, and while it is empty no descriptor gets marked. */
static char watched_path[PATH_CAPACITY];
/* Indexed by descriptor number: set by a matching open, cleared by close. */
static atomic_bool watched[TRACKED_DESCRIPTORS];

static atomic_ulong opens;
static atomic_ulong reads;
static atomic_ulong reads_blocked;
static atomic_ulong read_bytes;
static atomic_ulong writes;
static atomic_ulong write_bytes;
static atomic_ulong polls;

/* memcpy because ISO C has no conversion from void* to a function pointer. */
static void look_up(const char* name, void* target, size_t size) {
    /* RTLD_NEXT searches the objects after this module, so it finds the next definition instead of
       the wrapper here, which would call itself without end. */
    void* symbol = dlsym(RTLD_NEXT, name);
    memcpy(target, &symbol, size);
}

static void look_up_real_functions(void) {
    look_up("open", &real_open, sizeof real_open);
    look_up("close", &real_close, sizeof real_close);
    look_up("read", &real_read, sizeof real_read);
    look_up("write", &real_write, sizeof real_write);
    look_up("poll", &real_poll, sizeof real_poll);
}

/* The range test comes first and guards the array index, so negative and large descriptors simply
   count as unwatched. */
static int is_watched(int fd) {
    return fd >= 0 && fd < TRACKED_DESCRIPTORS &&
           atomic_load_explicit(&watched[fd], memory_order_relaxed);
}

/* Relaxed order is enough: the additions must not get lost between threads, but no other data
   depends on their order. */
static void add(atomic_ulong* count, unsigned long amount) {
    atomic_fetch_add_explicit(count, amount, memory_order_relaxed);
}

IOCOUNT_EXPORT void ruvpos_bench_io_watch(const char* devicePath) {
    strncpy(watched_path, devicePath, PATH_CAPACITY - 1);
    /* strncpy writes no terminator when the path fills the space, so the last byte is set by hand.
       A path longer than 255 characters is cut and then matches no open. */
    watched_path[PATH_CAPACITY - 1] = '\0';
    atomic_ulong* counts[] = {&opens,  &reads,       &reads_blocked, &read_bytes,
                              &writes, &write_bytes, &polls};
    for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        atomic_store(counts[i], 0);
    }
}

/* Each count is loaded by itself, so the set is consistent only if the device is idle during the
   copy. */
IOCOUNT_EXPORT void ruvpos_bench_io_read(struct ruvpos_bench_io* counts) {
    counts->opens = atomic_load(&opens);
    counts->reads = atomic_load(&reads);
    counts->reads_blocked = atomic_load(&reads_blocked);
    counts->read_bytes = atomic_load(&read_bytes);
    counts->writes = atomic_load(&writes);
    counts->write_bytes = atomic_load(&write_bytes);
    counts->polls = atomic_load(&polls);
}

IOCOUNT_EXPORT int open(const char* path, int flags, ...) {
    pthread_once(&lookup_once, look_up_real_functions);
    mode_t mode = 0;
    /* The third argument exists only with these flags, and fetching an absent one is undefined.
       O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so all of them are
       compared. */
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    int fd = real_open(path, flags, mode);
    /* Only a successful open counts, and the path must match character for character: the same
       device opened through a symbolic link is not counted. */
    if (fd >= 0 && fd < TRACKED_DESCRIPTORS && watched_path[0] != '\0' &&
        strcmp(path, watched_path) == 0) {
        atomic_store_explicit(&watched[fd], 1, memory_order_relaxed);
        add(&opens, 1);
    }
    return fd;
}

IOCOUNT_EXPORT int close(int fd) {
    pthread_once(&lookup_once, look_up_real_functions);
    if (fd >= 0 && fd < TRACKED_DESCRIPTORS) {
        /* Cleared before the real close, because the number can be reused by another thread's open
           straight afterwards, and a later clear could wipe that new mark. */
        atomic_store_explicit(&watched[fd], 0, memory_order_relaxed);
    }
    return real_close(fd);
}

IOCOUNT_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
    pthread_once(&lookup_once, look_up_real_functions);
    ssize_t result = real_read(fd, buffer, size);
    if (is_watched(fd)) {
        /* Saved and put back so that the caller sees the errno of the real read, whatever happens
           in between. */
        int error = errno;
        add(&reads, 1);
        /* A result of 0 adds to reads alone, and so does an error other than the two that mean no
           data yet. */
        if (result > 0) {
            add(&read_bytes, (unsigned long)result);
        } else if (result < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            add(&reads_blocked, 1);
        }
        errno = error;
    }
    return result;
}

IOCOUNT_EXPORT ssize_t write(int fd, const void* buffer, size_t size) {
    pthread_once(&lookup_once, look_up_real_functions);
    ssize_t result = real_write(fd, buffer, size);
    if (is_watched(fd)) {
        add(&writes, 1);
        /* Adds what was accepted, not what was asked for: a write of 20 bytes that returns 12 adds
           12. A failed write still counts as a call. */
        if (result > 0) {
            add(&write_bytes, (unsigned long)result);
        }
    }
    return result;
}

IOCOUNT_EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout) {
    pthread_once(&lookup_once, look_up_real_functions);
    /* Testing count first keeps fds[0] from being read for an empty array. A poll on several
       descriptors is passed on uncounted, and one that times out is counted, since this happens
       before the wait. */
    if (count == 1 && is_watched(fds[0].fd)) {
        add(&polls, 1);
    }
    return real_poll(fds, count, timeout);
}
