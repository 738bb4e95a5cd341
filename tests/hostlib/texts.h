/* The library's Bulgarian texts that the hosts expect, as windows-1251 bytes. */
#ifndef RUVPOS_HOSTLIB_TEXTS_H
#define RUVPOS_HOSTLIB_TEXTS_H

/* "The COM port cannot be initialised!" */
extern const char port_not_initialised[];
/* Response code 17: "The transaction was stopped by the user!" */
extern const char stopped_by_user[];
/* Response code 98: "No POS terminal found", also for a terminal that does
 * not answer the request for approval in time. */
extern const char no_terminal_found[];

#endif
