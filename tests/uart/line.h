/* The serial device as the kernel's driver keeps it, read and set around
 * the library's calls. */
#ifndef RUVPOS_UART_LINE_H
#define RUVPOS_UART_LINE_H

/* Opens the device without waiting for carrier and without making it the
 * controlling terminal; -1 on failure. */
int open_device(const char* device);

/* Sets the device to what differs from the terminal's line in every
 * respect that check_line looks at: 9600 baud, 8 data bits, odd parity, one
 * stop bit, RTS/CTS and XON/XOFF flow control. A driver keeps its settings
 * from one open to the next, so only this makes a later read-back show what
 * the library itself set. */
void scramble_line(const char* device);

/* Reads the settings back from the driver with tcgetattr and checks the
 * terminal's line: 1200 baud in and out, 7 data bits, even parity, 2 stop
 * bits, no flow control. */
void check_line(const char* device);

/* Whether no program holds the device: it is neither marked exclusive nor
 * locked. */
int device_free(const char* device);

/* How many descriptors of this process name the device, or the device
 * that was there before it went. */
int descriptors_naming(const char* device);

/* How many descriptors this process has open. */
int open_descriptors(void);

#endif
