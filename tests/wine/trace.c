/* The library's field trace under Wine: with RUVPOS_TRACE naming a file, a
 * payment, a refused request for approval and an abort are appended there
 * (run-wine-suite compares the file with the simulators' own traces); with
 * it naming what cannot be written, or a COM port, every result stays as it
 * was. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"
#include "texts.h"

#include <windows.h>

/* Sets the variable the way a Windows host would, in the process's
 * environment block; NULL removes it. */
static void set_trace(const char* path) {
    CHECK(SetEnvironmentVariableA("RUVPOS_TRACE", path) || path == NULL);
}

/* One functionOne on `port`: its result, and the one error text when it
 * fails. */
static void check_payment(const struct library* library, const char* port, int32_t expected,
                          const char* expected_error) {
    CHECK(library->initlibrary(0, port, 1, 1, record_error) == 1);
    start_recording(6);
    CHECK(library->functionOne(NULL, 1500, record_result, record_error) == expected);
    const struct recording* call = recorded();
    CHECK(call->results == (expected == 1 ? 1 : 0));
    if (expected_error == NULL) {
        CHECK(call->errors == 0);
    } else if (CHECK(call->errors == 1)) {
        CHECK_TEXT(call->error, expected_error);
    }
}

void test_trace(const struct setup* setup) {
    const struct library* library = &setup->library;
    set_trace(setup->trace_file);
    check_payment(library, setup->traced_port, 1, NULL);
    check_payment(library, setup->traced_nak_port, 0, "class Functions *: NAK RequestApproval");
    check_payment(library, setup->traced_abort_port, 0, stopped_by_user);

    /* A directory cannot be appended to: the dialogues go on as untraced. */
    set_trace(setup->unwritable_trace);
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    check_reply(&setup->reply, &payments[0], call_operation(library, &payments[0]));
    check_payment(library, setup->abort_port, 0, stopped_by_user);

    /* A COM port is no file: nothing of the trace reaches the terminal on
     * it, whose simulator would report the bytes. */
    set_trace(setup->nak_port);
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    check_reply(&setup->reply, &payments[0], call_operation(library, &payments[0]));
    set_trace(NULL);
}
