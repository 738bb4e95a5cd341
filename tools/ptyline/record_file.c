/* The record file lets another process (a test driving Wine, for example)
 * see which line settings a program asked for. One line per accepted
 * tcsetattr, written with a single write() on an O_APPEND descriptor so that
 * lines from several processes do not interleave. */
#define _GNU_SOURCE
#include "record_file.h"

#include "ruvpos_ptyline.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct baud_entry {
    speed_t code;
    unsigned long rate;
};

/* speed_t holds a B constant, which need not equal the rate in bits per second, so the number for
   the record line comes from this lookup. */
static const struct baud_entry baud_table[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

static unsigned long baud_rate(speed_t code) {
    for (size_t i = 0; i < sizeof baud_table / sizeof baud_table[0]; ++i) {
        if (baud_table[i].code == code) {
            return baud_table[i].rate;
        }
    }
    /* A speed missing from the table is recorded as baud=0, the same as B0. */
    return 0;
}

static int data_bits(tcflag_t cflag) {
    /* CSIZE masks a field of several bits, so the whole field is compared rather than one flag
       tested. CS8 takes the default branch. */
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

static char parity_letter(tcflag_t cflag) {
    if (!(cflag & PARENB)) {
        return 'N';
    }
    /* CMSPAR turns PARODD from an odd/even choice into mark/space, so it has to be looked at
       before the plain odd/even result. */
    if (cflag & CMSPAR) {
        return (cflag & PARODD) ? 'M' : 'S';
    }
    return (cflag & PARODD) ? 'O' : 'E';
}

static void device_path(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink does not terminate what it writes. Asking for size - 1 bytes leaves room for the
       terminator added below. */
    ssize_t length = readlink(link, path, size - 1);
    if (length <= 0) {
        snprintf(path, size, "?");
        return;
    }
    path[length] = '\0';
}

static void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        /* A signal that arrives before any byte is written is no failure, so the same bytes are
           tried again. */
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        /* After a short write, the loop goes on with the bytes that are left. */
        data += written;
        size -= (size_t)written;
    }
}

/* Recording is best effort: each failure here returns silently, so the caller cannot tell whether
   a line was written. */
void ptyline_append_record(int fd, const struct termios* settings) {
    const char* file = getenv(RUVPOS_PTYLINE_RECORD_VARIABLE);
    if (file == NULL || *file == '\0') {
        return;
    }
    char path[256];
    device_path(fd, path, sizeof path);
    char line[400];
    /* The speed is the output speed; the input speed is not recorded. B1200 with CS7, PARENB and
       CSTOPB gives "baud=1200 data=7 parity=E stop=2". */
    int length = snprintf(line, sizeof line,
                          "device=%s baud=%lu data=%d parity=%c stop=%d crtscts=%d ixon=%d "
                          "ixoff=%d\n",
                          path, baud_rate(cfgetospeed(settings)), data_bits(settings->c_cflag),
                          parity_letter(settings->c_cflag), (settings->c_cflag & CSTOPB) ? 2 : 1,
                          (settings->c_cflag & CRTSCTS) ? 1 : 0, (settings->c_iflag & IXON) ? 1 : 0,
                          (settings->c_iflag & IXOFF) ? 1 : 0);
    /* snprintf returns the length the full text needs, so a value of 400 or more means it was cut.
       Such a line would lack its newline and run into the next record, so it is dropped. */
    if (length <= 0 || (size_t)length >= sizeof line) {
        return;
    }
    /* O_CLOEXEC keeps the descriptor out of programs the host process executes meanwhile. The mode
       matters only when the file is created. */
    int out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) {
        return;
    }
    write_all(out, line, (size_t)length);
    close(out);
}
