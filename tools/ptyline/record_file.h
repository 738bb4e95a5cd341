/* Appending a pty's accepted line settings to the record file. */
#ifndef RUVPOS_PTYLINE_RECORD_FILE_H
#define RUVPOS_PTYLINE_RECORD_FILE_H

#include <termios.h>

/* Appends one line describing `settings`, as requested on descriptor `fd`, to
 * the file named by RUVPOS_PTYLINE_RECORD; does nothing when it is unset. */
void ptyline_append_record(int fd, const struct termios* settings);

#endif
