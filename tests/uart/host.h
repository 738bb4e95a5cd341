/* The guest's requests to run-uart-suite on the host, made on the console:
 * a line "@@ REQUEST" out, one line of answer in on standard input. */
#ifndef RUVPOS_UART_HOST_H
#define RUVPOS_UART_HOST_H

#include <stddef.h>

/* Sends "@@ REQUEST" and waits at most `bound_ms` for the answer, which it
 * stores without its line end; 0 when none came in time. */
int ask_host(const char* request, char* answer, size_t size, int bound_ms);

/* The monotonic clock, in seconds. */
double now(void);

#endif
