/* Checks the pty line-settings interposer the way the library's tests use it.
 *
 *   ptyline_test bare       run without the interposer: the pty refuses 7E2
 *   ptyline_test preloaded  run with LD_PRELOAD naming the interposer
 */
#define _GNU_SOURCE
#include "ruvpos_ptyline.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

static int failures;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

struct pty {
    int master;
    int slave;
    char path[64];
};

static struct pty open_pty(void) {
    struct pty pty = {-1, -1, ""};
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        ptsname_r(pty.master, pty.path, sizeof pty.path) != 0) {
        perror("pty");
        exit(2);
    }
    pty.slave = open(pty.path, O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        perror(pty.path);
        exit(2);
    }
    return pty;
}

static void close_pty(struct pty* pty) {
    close(pty->slave);
    close(pty->master);
}

struct line {
    speed_t speed;
    tcflag_t size;
    int parity; /* 'N', 'E' or 'O' */
    int stop_bits;
};

static const struct line terminal_line = {B1200, CS7, 'E', 2};
static const struct line default_line = {B9600, CS8, 'N', 1};

/* Raw mode with the given format and no flow control, as a serial library
 * configures a port. */
static int set_line(int fd, struct line line) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return -1;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, line.speed);
    cfsetospeed(&settings, line.speed);
    settings.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= line.size | CREAD | CLOCAL;
    if (line.parity != 'N') {
        settings.c_cflag |= PARENB;
    }
    if (line.parity == 'O') {
        settings.c_cflag |= PARODD;
    }
    if (line.stop_bits == 2) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    return tcsetattr(fd, TCSANOW, &settings);
}

/* What a serial library such as Asio does: open in raw mode with its own
 * defaults, then set baud rate, character size, parity and stop bits one at
 * a time, each by reading the settings, changing one thing and writing them
 * back. Returns -1 at the first refused step. */
static int configure_stepwise(int fd) {
    struct termios settings;
    if (set_line(fd, default_line) != 0 || tcgetattr(fd, &settings) != 0) {
        return -1;
    }
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcgetattr(fd, &settings) != 0) {
        return -1;
    }
    settings.c_cflag = (settings.c_cflag & ~(tcflag_t)CSIZE) | CS7;
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcgetattr(fd, &settings) != 0) {
        return -1;
    }
    settings.c_cflag = (settings.c_cflag & ~(tcflag_t)PARODD) | PARENB;
    settings.c_iflag |= INPCK;
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcgetattr(fd, &settings) != 0) {
        return -1;
    }
    settings.c_cflag |= CSTOPB;
    return tcsetattr(fd, TCSANOW, &settings);
}

static int has_line(const struct termios* settings, struct line line) {
    tcflag_t parity = settings->c_cflag & (PARENB | PARODD);
    tcflag_t expected_parity = line.parity == 'N'   ? 0
                               : line.parity == 'E' ? PARENB
                                                    : PARENB | PARODD;
    return cfgetospeed(settings) == line.speed && cfgetispeed(settings) == line.speed &&
           (settings->c_cflag & CSIZE) == line.size && parity == expected_parity &&
           ((settings->c_cflag & CSTOPB) != 0) == (line.stop_bits == 2) &&
           (settings->c_cflag & CRTSCTS) == 0 && (settings->c_iflag & (IXON | IXOFF)) == 0;
}

static int line_read_back(int fd, struct line line) {
    struct termios settings;
    return tcgetattr(fd, &settings) == 0 && has_line(&settings, line);
}

static ruvpos_ptyline_settings_fn settings_reader(void) {
    ruvpos_ptyline_settings_fn reader = NULL;
    void* symbol = dlsym(RTLD_DEFAULT, RUVPOS_PTYLINE_SETTINGS_SYMBOL);
    memcpy(&reader, &symbol, sizeof reader);
    return reader;
}

static int recorded_line(const char* path, struct line line) {
    ruvpos_ptyline_settings_fn reader = settings_reader();
    struct termios settings;
    return reader != NULL && reader(path, &settings) == 1 && has_line(&settings, line);
}

/* A record file of the test's own, named in the environment for the
 * interposer, which reads the variable on every call. */
struct record_file {
    char path[64];
};

static struct record_file start_record_file(void) {
    struct record_file file;
    snprintf(file.path, sizeof file.path, "/tmp/ptyline-record-XXXXXX");
    int fd = mkstemp(file.path);
    if (fd < 0) {
        perror("mkstemp");
        exit(2);
    }
    close(fd);
    setenv(RUVPOS_PTYLINE_RECORD_VARIABLE, file.path, 1);
    return file;
}

static void stop_record_file(struct record_file* file) {
    unsetenv(RUVPOS_PTYLINE_RECORD_VARIABLE);
    unlink(file->path);
}

/* Copies the last line that names `device` into `last` and returns how many
 * lines name it. */
static int record_lines(const struct record_file* file, const char* device, char* last,
                        size_t size) {
    FILE* in = fopen(file->path, "r");
    if (in == NULL) {
        return -1;
    }
    char prefix[80];
    snprintf(prefix, sizeof prefix, "device=%s ", device);
    int count = 0;
    char text[400];
    while (fgets(text, sizeof text, in) != NULL) {
        if (strncmp(text, prefix, strlen(prefix)) == 0) {
            ++count;
            snprintf(last, size, "%s", text);
        }
    }
    fclose(in);
    return count;
}

static void test_pty_refuses_terminal_line_without_interposer(void) {
    CHECK(settings_reader() == NULL);
    struct pty pty = open_pty();
    errno = 0;
    CHECK(configure_stepwise(pty.slave) == -1);
    CHECK(errno == EINVAL);
    close_pty(&pty);
}

static void test_terminal_line_is_read_back_three_ways(void) {
    struct record_file file = start_record_file();
    struct pty pty = open_pty();
    CHECK(set_line(pty.slave, terminal_line) == 0);
    CHECK(line_read_back(pty.slave, terminal_line));
    CHECK(recorded_line(pty.path, terminal_line));
    char last[400] = "";
    CHECK(record_lines(&file, pty.path, last, sizeof last) == 1);
    char expected[400];
    snprintf(expected, sizeof expected,
             "device=%s baud=1200 data=7 parity=E stop=2 crtscts=0 ixon=0 ixoff=0\n", pty.path);
    CHECK(strcmp(last, expected) == 0);
    close_pty(&pty);
    stop_record_file(&file);
}

/* Every step of a get-modify-set sequence must see what the earlier ones
 * asked for, or the character size is lost when parity is set. */
static void test_get_modify_set_accumulates(void) {
    struct record_file file = start_record_file();
    struct pty pty = open_pty();
    CHECK(configure_stepwise(pty.slave) == 0);
    CHECK(line_read_back(pty.slave, terminal_line));
    CHECK(recorded_line(pty.path, terminal_line));
    struct termios settings;
    CHECK(tcgetattr(pty.slave, &settings) == 0 && (settings.c_iflag & INPCK) != 0);
    char last[400] = "";
    CHECK(record_lines(&file, pty.path, last, sizeof last) == 5);
    CHECK(strstr(last, " baud=1200 data=7 parity=E stop=2 ") != NULL);
    close_pty(&pty);
    stop_record_file(&file);
}

/* Bytes that a canonical-mode line would hold back never arrive, so the
 * wait is bounded instead of blocking the test. */
static int read_exactly(int fd, unsigned char* data, size_t size) {
    size_t have = 0;
    while (have < size) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1) {
            return 0;
        }
        ssize_t got = read(fd, data + have, size - have);
        if (got <= 0) {
            return 0;
        }
        have += (size_t)got;
    }
    return 1;
}

/* The rest of the settings still reach the pty: raw mode is what lets bytes
 * such as 0x03 pass the line unchanged. */
static void test_pty_gets_raw_mode(void) {
    struct pty pty = open_pty();
    CHECK(set_line(pty.slave, terminal_line) == 0);
    const unsigned char frame[] = {0x02, '1', 0x03, 0x0d, 0x11};
    CHECK(write(pty.master, frame, sizeof frame) == (ssize_t)sizeof frame);
    unsigned char received[sizeof frame];
    CHECK(read_exactly(pty.slave, received, sizeof received));
    CHECK(memcmp(received, frame, sizeof frame) == 0);
    close_pty(&pty);
}

/* Like a UART, a device keeps its settings when no one has it open, and each
 * device keeps its own. */
static void test_settings_are_per_device_and_survive_reopen(void) {
    struct pty first = open_pty();
    struct pty second = open_pty();
    CHECK(set_line(first.slave, terminal_line) == 0);
    CHECK(set_line(second.slave, default_line) == 0);
    close(first.slave);
    first.slave = open(first.path, O_RDWR | O_NOCTTY);
    CHECK(first.slave >= 0);
    CHECK(line_read_back(first.slave, terminal_line));
    CHECK(recorded_line(first.path, terminal_line));
    CHECK(line_read_back(second.slave, default_line));
    close_pty(&second);
    close_pty(&first);
}

/* What a program left unread is gone once it closes the device, while the
 * line stays up for the next one. */
static void test_close_drops_unread_input(void) {
    struct pty pty = open_pty();
    const int program = open(pty.path, O_RDWR | O_NOCTTY);
    CHECK(program >= 0 && set_line(program, terminal_line) == 0);
    const unsigned char frame[] = {0x02, '3', '0', '1', 0x03, 0x31};
    CHECK(write(pty.master, frame, sizeof frame) == (ssize_t)sizeof frame);
    unsigned char first[2];
    CHECK(read_exactly(program, first, sizeof first));
    CHECK(close(program) == 0);
    const unsigned char next[] = {0x06};
    CHECK(write(pty.master, next, sizeof next) == 1);
    unsigned char received = 0;
    CHECK(read_exactly(pty.slave, &received, 1) && received == 0x06);
    close_pty(&pty);
}

/* A second program that opens the line while another holds its lock (a
 * register refused in the middle of the other's dialogue) drops nothing of
 * the holder's input when it closes again. */
static void test_refused_close_keeps_holders_input(void) {
    struct pty pty = open_pty();
    const int holder = open(pty.path, O_RDWR | O_NOCTTY);
    CHECK(holder >= 0 && set_line(holder, terminal_line) == 0);
    CHECK(flock(holder, LOCK_EX | LOCK_NB) == 0);
    const unsigned char ack[] = {0x06};
    CHECK(write(pty.master, ack, sizeof ack) == 1);
    struct pollfd waiting = {holder, POLLIN, 0};
    CHECK(poll(&waiting, 1, 5000) == 1);
    const int refused = open(pty.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    CHECK(refused >= 0 && flock(refused, LOCK_EX | LOCK_NB) == -1);
    CHECK(close(refused) == 0);
    unsigned char received = 0;
    CHECK(read_exactly(holder, &received, 1) && received == 0x06);
    CHECK(close(holder) == 0);
    close_pty(&pty);
}

/* Only pty slaves are interposed: the master side and other descriptors get
 * the C library's own answers. */
static void test_other_descriptors_pass_through(void) {
    struct record_file file = start_record_file();
    struct pty pty = open_pty();
    errno = 0;
    CHECK(configure_stepwise(pty.master) == -1 && errno == EINVAL);
    int pipe_ends[2];
    CHECK(pipe(pipe_ends) == 0);
    struct termios settings;
    memset(&settings, 0, sizeof settings);
    errno = 0;
    CHECK(tcsetattr(pipe_ends[0], TCSANOW, &settings) == -1 && errno == ENOTTY);
    errno = 0;
    CHECK(tcgetattr(pipe_ends[1], &settings) == -1 && errno == ENOTTY);
    CHECK(!recorded_line("/dev/null", terminal_line));
    FILE* in = fopen(file.path, "r");
    CHECK(in != NULL && fgetc(in) == EOF);
    if (in != NULL) {
        fclose(in);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close_pty(&pty);
    stop_record_file(&file);
}

struct test_case {
    const char* name;
    void (*run)(void);
};

static const struct test_case bare_tests[] = {
    {"pty_refuses_terminal_line_without_interposer",
     test_pty_refuses_terminal_line_without_interposer},
};

static const struct test_case preloaded_tests[] = {
    {"terminal_line_is_read_back_three_ways", test_terminal_line_is_read_back_three_ways},
    {"get_modify_set_accumulates", test_get_modify_set_accumulates},
    {"pty_gets_raw_mode", test_pty_gets_raw_mode},
    {"settings_are_per_device_and_survive_reopen", test_settings_are_per_device_and_survive_reopen},
    {"other_descriptors_pass_through", test_other_descriptors_pass_through},
    {"close_drops_unread_input", test_close_drops_unread_input},
    {"refused_close_keeps_holders_input", test_refused_close_keeps_holders_input},
};

static int run_tests(const struct test_case* tests, size_t count) {
    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < count; ++i) {
        int before = failures;
        tests[i].run();
        if (failures == before) {
            ++passed;
            printf("[ OK ] %s\n", tests[i].name);
        } else {
            ++failed;
            printf("[FAIL] %s\n", tests[i].name);
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "bare") == 0) {
        return run_tests(bare_tests, sizeof bare_tests / sizeof bare_tests[0]);
    }
    if (argc == 2 && strcmp(argv[1], "preloaded") == 0) {
        if (settings_reader() == NULL) {
            fprintf(stderr, "the interposer is not loaded; set LD_PRELOAD\n");
            return 1;
        }
        return run_tests(preloaded_tests, sizeof preloaded_tests / sizeof preloaded_tests[0]);
    }
    fprintf(stderr, "usage: %s bare|preloaded\n", argv[0]);
    return 2;
}
