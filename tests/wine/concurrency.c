/* A cash register with two threads, as one whose user-interface thread acts
 * while a payment runs on a worker thread: thread 1 makes a payment against
 * a terminal that holds its reply back, and once that terminal has
 * acknowledged the amount message, so that thread 1 waits for the reply,
 * the main thread calls the library too. The simulator's recording of the
 * line, which it writes as it goes, tells when that moment has come. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char busy[] = "The library is busy with another call!";
static const char not_initialized[] = "The library is not initialized!";

/* How long to wait at most for a moment that comes within a second or so;
 * only a broken library or simulator reaches it. */
enum { PATIENCE_MS = 30000 };

/* Thread 1: functionOne, recorded by the shared recorder, which no other
 * thread uses meanwhile. */
struct payment {
    const struct library* library;
    HANDLE thread;
    int32_t result;
};

static DWORD WINAPI run_payment(void* argument) {
    struct payment* payment = argument;
    payment->result = call_operation(payment->library, &payments[0]);
    return 0;
}

static int running(const struct payment* payment) {
    return WaitForSingleObject(payment->thread, 0) == WAIT_TIMEOUT;
}

/* Lines of the recording that the terminal wrote. Its answer to the
 * request for approval, its amount request and its answer to the amount
 * message are the first three. */
static int terminal_writes(const char* recording) {
    FILE* file = fopen(recording, "r");
    if (file == NULL) {
        return 0;
    }
    int count = 0;
    char line[1024];
    while (fgets(line, sizeof line, file) != NULL) {
        count += strstr(line, " POS>ECR ") != NULL;
    }
    fclose(file);
    return count;
}

static int start_payment(const struct library* library, struct payment* payment) {
    payment->library = library;
    payment->result = -1;
    payment->thread = CreateThread(NULL, 0, run_payment, payment, 0, NULL);
    return CHECK(payment->thread != NULL);
}

/* Returns once the terminal has acknowledged the payment's amount message;
 * 0 when that did not happen while the payment ran. */
static int amount_acknowledged(const char* recording, const struct payment* payment) {
    DWORD start = GetTickCount();
    while (terminal_writes(recording) < 3) {
        if (WaitForSingleObject(payment->thread, 20) != WAIT_TIMEOUT ||
            GetTickCount() - start > PATIENCE_MS) {
            printf("  the terminal did not acknowledge the amount message while the payment ran\n");
            return CHECK(0);
        }
    }
    return 1;
}

/* Waits for thread 1 to end and checks its reply. */
static void finish_payment(const struct setup* setup, struct payment* payment) {
    if (!CHECK(WaitForSingleObject(payment->thread, PATIENCE_MS) == WAIT_OBJECT_0)) {
        printf("  the payment did not end after its reply was due\n");
        return;
    }
    CloseHandle(payment->thread);
    check_reply(&setup->reply, &payments[0], payment->result);
}

/* Thread 2's calls, recorded apart from thread 1's. */
static struct {
    int errors;
    char error[MAX_TEXT];
    int results;
} refused;

static void RUVPOS_CALL refused_error(const char* text) {
    ++refused.errors;
    snprintf(refused.error, sizeof refused.error, "%s", text != NULL ? text : "(null)");
}

static void RUVPOS_CALL refused_result(void* context, ...) {
    (void)context;
    ++refused.results;
}

struct intrusion {
    const char* name;
    int32_t (*call)(const struct library*);
};

static int32_t intrude_payment(const struct library* library) {
    return library->functionTwo(NULL, 2500, refused_result, refused_error);
}

static int32_t intrude_closing(const struct library* library) {
    return library->functionC(NULL, refused_result, refused_error);
}

static int32_t intrude_test(const struct library* library) {
    return library->testConnection(refused_error);
}

static const struct intrusion intrusions[] = {
    {"functionTwo", intrude_payment},
    {"functionC", intrude_closing},
    {"testConnection", intrude_test},
};

/* The call fails with exactly the one text and no result. */
static void check_refused(const struct library* library, const struct intrusion* intrusion,
                          const char* expected) {
    memset(&refused, 0, sizeof refused);
    int32_t result = intrusion->call(library);
    int ok = CHECK(result == 0) & CHECK(refused.results == 0);
    if (CHECK(refused.errors == 1)) {
        ok &= CHECK_TEXT(refused.error, expected);
    } else {
        ok = 0;
    }
    if (!ok) {
        printf("  %s returned %ld with %d errors and %d results\n", intrusion->name, (long)result,
               refused.errors, refused.results);
    }
}

/* While thread 1 waits for its reply, thread 2's operations and its
 * testConnection are refused as busy; none of them reaches the line, which
 * the terminal would see (run-wine-suite counts its dialogues). Thread 1's
 * payment goes through, and the port is free afterwards. */
void test_busy_library(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->busy_port, 1, 1, record_error) == 1);
    struct payment payment;
    if (!start_payment(library, &payment)) {
        return;
    }
    if (amount_acknowledged(setup->busy_recording, &payment)) {
        for (size_t i = 0; i < sizeof intrusions / sizeof intrusions[0]; ++i) {
            check_refused(library, &intrusions[i], busy);
        }
        if (!CHECK(running(&payment))) {
            printf("  the payment ended before the other thread's calls did\n");
        }
    }
    finish_payment(setup, &payment);
    check_connection(library, 1, NULL);
}

/* deinitlibrary on thread 2 returns at once while thread 1 waits for its
 * reply; the payment goes through on the object it started with. After it
 * the library is not initialised, and a new initlibrary finds the port
 * free. */
void test_deinit_during_dialogue(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->deinit_port, 1, 1, record_error) == 1);
    struct payment payment;
    if (!start_payment(library, &payment)) {
        return;
    }
    if (amount_acknowledged(setup->deinit_recording, &payment)) {
        CHECK(library->deinitlibrary() == 1);
        if (!CHECK(running(&payment))) {
            printf("  deinitlibrary returned only after the payment had ended\n");
        }
    }
    finish_payment(setup, &payment);
    for (size_t i = 0; i < sizeof intrusions / sizeof intrusions[0]; ++i) {
        check_refused(library, &intrusions[i], not_initialized);
    }
    CHECK(library->initlibrary(0, setup->deinit_port, 1, 1, record_error) == 1);
    check_connection(library, 1, NULL);
}
