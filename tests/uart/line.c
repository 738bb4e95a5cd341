/*
 * Opens the serial device afresh for each question about it and closes it again, so these helpers
 * leave no descriptor of their own behind. Line settings go through termios, while the descriptor
 * counts come from the links in /proc/self/fd.
 */
#include "line.h"

#include "checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int open_device(const char* device) {
    return open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void scramble_line(const char* device) {
    const int fd = open_device(device);
    if (!CHECK(fd >= 0)) {
        return;
    }
    struct termios settings;
    if (CHECK(tcgetattr(fd, &settings) == 0)) {
        /* CSIZE is a mask over several bits, so it is cleared before CS8 is put in; or-ing alone
           could mix two sizes. */
        settings.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB);
        settings.c_cflag |= CS8 | PARENB | PARODD | CRTSCTS;
        settings.c_iflag |= IXON | IXOFF;
        CHECK(cfsetispeed(&settings, B9600) == 0 && cfsetospeed(&settings, B9600) == 0);
        CHECK(tcsetattr(fd, TCSANOW, &settings) == 0);
    }
    close(fd);
}

void check_line(const char* device) {
    const int fd = open_device(device);
    if (!CHECK(fd >= 0)) {
        return;
    }
    struct termios line;
    if (CHECK(tcgetattr(fd, &line) == 0)) {
        CHECK(cfgetispeed(&line) == B1200);
        CHECK(cfgetospeed(&line) == B1200);
        CHECK((line.c_cflag & CSIZE) == CS7);
        CHECK((line.c_cflag & PARENB) != 0);
        CHECK((line.c_cflag & PARODD) == 0);
        CHECK((line.c_cflag & CSTOPB) != 0);
        CHECK((line.c_cflag & CRTSCTS) == 0);
        CHECK((line.c_iflag & IXON) == 0);
        CHECK((line.c_iflag & IXOFF) == 0);
    }
    close(fd);
}

int device_free(const char* device) {
    const int fd = open_device(device);
    if (fd < 0) {
        return 0;
    }
    int exclusive = -1;
    /* A privileged process can open a tty despite its exclusive mark, so a successful open proves
       nothing and the mark is asked for. The lock attempt does not block, and closing the
       descriptor drops the lock again. */
    const int unheld = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0 &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return unheld;
}

int descriptors_naming(const char* device) {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == NULL) {
        return -1;
    }
    /* Comparing the prefix and then the character after it keeps longer names out: for
       /dev/ttyUSB1 the target /dev/ttyUSB10 has '0' there and is not counted. */
    const size_t length = strlen(device);
    int count = 0;
    for (struct dirent* entry = readdir(directory); entry != NULL; entry = readdir(directory)) {
        char link[300];
        char target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        /* A tty whose device went is shown as "PATH (deleted)". */
        count += strncmp(target, device, length) == 0 &&
                 (target[length] == '\0' || target[length] == ' ');
    }
    closedir(directory);
    return count;
}

int open_descriptors(void) {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == NULL) {
        return -1;
    }
    /* With descriptors 0, 1 and 2 open, the listing gives ".", "..", 0, 1, 2 and the directory's
       own, six entries, and the result is 3. */
    int count = 0;
    while (readdir(directory) != NULL) {
        ++count;
    }
    closedir(directory);
    /* ".", ".." and the directory's own descriptor. */
    return count - 3;
}
