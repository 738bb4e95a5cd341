/*
 * Holds the table of cases run on a serial device and the functions behind most of its rows. A row
 * pairs the simulator's options with a function, and where needed an operation and the expected
 * error text. The functions share one course: open the library on the guest's device, run the
 * call, compare what the callbacks recorded, and close the library. Cases that need a second
 * process are defined elsewhere and enter through the table alone.
 */
#include "cases.h"

#include "checks.h"
#include "line.h"
#include "texts.h"

#include <stdio.h>

/* Must agree with TERMINAL_REPLY, which makes the simulator send these values. The last text
   carries a two-digit length before the data: "--cardholder 4711" arrives as "04" and "4711", so
   "044711". */
const struct reply terminal_reply = {"T0000014", "000014", "A14B14", "RRN000000000014", "044711"};

static void run_test_connection(const struct guest* guest, const struct uart_case* c) {
    (void)c;
    const struct library* library = guest->library;
    /* Disturbs the line settings before the library opens the port, so that check_line judges what
       the library set and not what an earlier case left behind. */
    scramble_line(guest->device);
    start_recording(0);
    CHECK(library->initlibrary(0, guest->device, 1, 1, record_error) == 1);
    CHECK(library->testConnection(record_error) == 1);
    CHECK_TEXT(recorded()->error, "");
    check_line(guest->device);
    library->deinitlibrary();
}

/* The whole dialogue of one operation; afterwards the driver still holds
 * the line settings that the library gave it. */
static void run_dialogue(const struct guest* guest, const struct uart_case* c) {
    const struct library* library = guest->library;
    const struct operation* operation = c->operation;
    scramble_line(guest->device);
    CHECK(library->initlibrary(0, guest->device, 1, 1, record_error) == 1);
    check_reply(&terminal_reply, operation, call_operation(library, operation));
    check_line(guest->device);
    library->deinitlibrary();
}

/* A failed operation must return 0, give no result and report exactly one error; a second report
   would fail the case even if its text were right. */
static void run_failure(const struct guest* guest, const struct uart_case* c) {
    const struct library* library = guest->library;
    const struct operation* operation = c->operation;
    CHECK(library->initlibrary(0, guest->device, 1, 1, record_error) == 1);
    CHECK(call_operation(library, operation) == 0);
    CHECK(recorded()->results == 0);
    CHECK(recorded()->errors == 1);
    CHECK_TEXT(recorded()->error, c->error);
    library->deinitlibrary();
}

/* A day's worth of sales on one port, each opening and closing it. The
 * terminal answers at once here: at 1200 baud the hundred dialogues would
 * take minutes and show nothing more. */
static void run_hundred(const struct guest* guest, const struct uart_case* c) {
    const struct library* library = guest->library;
    const struct operation* operation = c->operation;
    CHECK(library->initlibrary(0, guest->device, 1, 1, record_error) == 1);
    /* The I/O library sets up its event descriptors with the first port it
     * opens and keeps them: the count is taken after the first dialogue. */
    int before = -1;
    int completed = 0;
    for (int i = 0; i < 100; ++i) {
        const int32_t result = call_operation(library, operation);
        if (result == 1 && recorded()->results == 1) {
            /* This equals i at the top of a round as long as no dialogue has failed, so the branch
               below reports the first failure alone. If the third fails (i = 2), it stays 2 and no
               longer matches i = 3. */
            ++completed;
        } else if (completed == i) {
            printf("  dialogue %d failed\n", i + 1);
            CHECK_TEXT(recorded()->error, "");
        }
        if (i == 0) {
            before = open_descriptors();
        }
    }
    CHECK(completed == 100);
    const int after = open_descriptors();
    if (!CHECK(after == before)) {
        printf("  descriptors before %d, after %d\n", before, after);
    }
    library->deinitlibrary();
}

/* The trailing space matters: the compiler joins this literal to the options that follow it. */
#define LINE_RATE "--line-rate "
#define ONE (&payments[0])
/* The name is NULL because the case is named after its operation, and the error is NULL because
   run_dialogue expects success. */
#define DIALOGUE(i)                                                                                \
    { NULL, LINE_RATE TERMINAL_REPLY, run_dialogue, &payments[i], NULL }

const struct uart_case uart_cases[] = {
    {"testConnection sets the line", NULL, run_test_connection, NULL, NULL},
    DIALOGUE(0),
    DIALOGUE(1),
    DIALOGUE(2),
    DIALOGUE(3),
    DIALOGUE(4),
    DIALOGUE(5),
    DIALOGUE(6),
    DIALOGUE(7),
    DIALOGUE(8),
    DIALOGUE(9),
    DIALOGUE(10),
    {NULL, LINE_RATE TERMINAL_REPLY, run_dialogue, &period_closing, NULL},
    {"NAK of the request for approval", LINE_RATE "--fault approval:nak", run_failure, ONE,
     "class Functions *: NAK RequestApproval"},
    {"NAK of the amount message", LINE_RATE "--fault answer:nak", run_failure, ONE,
     "class Functions *: NAK SendAmount 4"},
    {"abort 17 in place of the amount request", LINE_RATE "--fault request:abort:17", run_failure,
     ONE, stopped_by_user},
    {"reply refused: its ECR number is 00", LINE_RATE "--reply-ecr 00", run_failure, ONE,
     "ECR not's in range!"},
    {"exclusive hold during a dialogue", LINE_RATE TERMINAL_REPLY, run_exclusive_hold, ONE,
     port_not_initialised},
    {"bounded first wait on a silent terminal", "--fault approval:silence", run_first_wait, ONE,
     no_terminal_found},
    {"a hundred dialogues, no descriptor growth", TERMINAL_REPLY, run_hundred, ONE, NULL},
};
/* Taken from the array here, where its size is known; the header declares it without one. */
const int uart_case_count = sizeof uart_cases / sizeof uart_cases[0];
