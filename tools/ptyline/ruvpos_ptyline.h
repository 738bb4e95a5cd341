/*
 * Serial line settings on a pseudo-terminal, for tests.
 *
 * A Linux pty refuses 7 data bits and parity, so a program that configures a
 * pty like a real serial line (1200 baud, 7E2) fails in tcsetattr. Preloading
 * libruvpos-ptyline.so (or libruvpos-ptyline32.so into a 32-bit process such
 * as Wine) makes a pty slave behave like a UART that remembers its settings:
 *
 *  - tcsetattr on a pty slave records the requested settings for that device
 *    (kept across closes and reopens, like a UART's registers) and applies a
 *    copy to the pty with the refused bits neutralised (CS8, no parity, one
 *    stop bit), so that raw mode and the other flags still take effect.
 *  - tcgetattr on a pty slave with a record answers with the real settings
 *    overlaid by the recorded c_cflag, c_iflag and speeds, so that
 *    get-modify-set sequences accumulate as they would on a UART.
 *  - close of a pty slave descriptor first drops the pty's unread input, as
 *    a UART's driver does when the port is closed, so that what the other
 *    end sent and nobody read cannot reach the next program that opens it.
 *  - Every other descriptor passes straight through.
 *
 * Only a program that opens a pty needs it. A real serial device (an 8250
 * UART, a USB adapter such as ftdi_sio) takes 7E2 by itself: the library and
 * the simulator on one run without the shim, and where a real port is
 * joined to a pty, as in QEMU's pty serial lines, only the program on the
 * pty preloads it.
 *
 * For tests of close failures, ruvpos_ptyline_fail_next_close arms one
 * failing close of a device.
 *
 * Reading the record back:
 *  - in the same process, through ruvpos_ptyline_settings, looked up with
 *    dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_SETTINGS_SYMBOL) so that a test
 *    program needs no link dependency on the preloaded library;
 *  - from another process, by naming a file in the environment variable
 *    RUVPOS_PTYLINE_RECORD: every accepted tcsetattr on a pty slave appends a
 *    line of the form
 *      device=/dev/pts/3 baud=1200 data=7 parity=E stop=2 crtscts=0 ixon=0 ixoff=0
 *    where parity is N, E, O, M (mark) or S (space), and device is "?" when
 *    the descriptor's path cannot be read.
 */
#ifndef RUVPOS_PTYLINE_H
#define RUVPOS_PTYLINE_H

#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUVPOS_PTYLINE_SETTINGS_SYMBOL "ruvpos_ptyline_settings"
#define RUVPOS_PTYLINE_RECORD_VARIABLE "RUVPOS_PTYLINE_RECORD"

/* Copies the settings last requested for the pty slave at `devicePath` into
 * `settings` and returns 1; returns 0 when the device has no record or is not
 * a pty slave. */
int ruvpos_ptyline_settings(const char* devicePath, struct termios* settings);

typedef int (*ruvpos_ptyline_settings_fn)(const char* devicePath, struct termios* settings);

#define RUVPOS_PTYLINE_FAIL_NEXT_CLOSE_SYMBOL "ruvpos_ptyline_fail_next_close"

/* Makes the next close of a descriptor of the character device at
 * `devicePath`, by any thread of this process, release the descriptor and
 * then report EIO, as a failing device driver does. Returns 1 when armed, 0
 * when the path is not a character device. */
int ruvpos_ptyline_fail_next_close(const char* devicePath);

typedef int (*ruvpos_ptyline_fail_next_close_fn)(const char* devicePath);

#ifdef __cplusplus
}
#endif

#endif
