/*
 * Counts of the system calls that a process makes on one serial device,
 * gathered by the preloaded module libruvpos-bench-io.so.
 *
 * The library reads and writes its port with plain read, write and poll
 * calls on a non-blocking descriptor: a read that finds nothing returns
 * EAGAIN and the library then waits in poll. The module counts each of them
 * on every descriptor that was opened by the watched path, and nothing else.
 *
 * A bench program finds the two functions with dlsym(RTLD_DEFAULT, ...), so
 * it needs no link dependency on the module.
 */
#ifndef RUVPOS_BENCH_IOCOUNT_H
#define RUVPOS_BENCH_IOCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

struct ruvpos_bench_io {
    unsigned long opens;
    unsigned long reads;         /* every read call */
    unsigned long reads_blocked; /* reads that found nothing yet (EAGAIN) */
    unsigned long read_bytes;
    unsigned long writes;
    unsigned long write_bytes;
    unsigned long polls;
};

#define RUVPOS_BENCH_IO_WATCH_SYMBOL "ruvpos_bench_io_watch"
#define RUVPOS_BENCH_IO_READ_SYMBOL "ruvpos_bench_io_read"

/* Sets every count to zero and counts from now on the descriptors that are
 * opened by `devicePath`. Call it while no other thread opens files. */
typedef void (*ruvpos_bench_io_watch_fn)(const char* devicePath);

/* Copies the counts since the last watch. */
typedef void (*ruvpos_bench_io_read_fn)(struct ruvpos_bench_io* counts);

#ifdef __cplusplus
}
#endif

#endif
