/* The terminal on the other end of the guest's device, one for each case
 * that needs it: ruvpos-sim on the host's end of a QEMU line, asked for on
 * the console, or, on a USB gadget's line, ruvpos-sim run in the guest on
 * the gadget's tty. */
#ifndef RUVPOS_UART_TERMINAL_H
#define RUVPOS_UART_TERMINAL_H

#include "cases.h"

/* Starts a terminal with these ruvpos-sim options in place of the one
 * before; 1 once it holds its line. */
int terminal_start(const struct guest* guest, const char* options);

/* Ends the guest's own terminal, if one runs. */
void terminal_stop(void);

/* Ends the guest's own terminal, if one runs, and checks that it said once,
 * plainly, that the gadget's tty keeps no line settings of its own; prints
 * what it said when the case failed. */
void terminal_end(const struct guest* guest, int case_ok);

/* Waits at most `bound_ms` until the trace of the guest's own terminal has
 * shown `count` lines that contain `cue`; 0 when it did not. */
int terminal_cue(const char* cue, int count, int bound_ms);

#endif
