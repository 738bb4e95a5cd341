/* The library's field trace under Wine: with RUVPOS_TRACE naming a file, a
 * payment, a refused request for approval and an abort are appended there
 * (run-wine-suite compares the file with the simulators' own traces); with
 * it naming what cannot be written, a COM port or a file with a second name
 * (a hard link), every result stays as it was and nothing is written. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"
#include "texts.h"

#include <stdio.h>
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

/* The whole of a small file, or "" when it cannot be read. */
static const char* file_text(const char* path) {
    static char text[256];
    DWORD got = 0;
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return "";
    }
    if (!ReadFile(file, text, sizeof text - 1, &got, NULL)) {
        got = 0;
    }
    CloseHandle(file);
    text[got] = '\0';
    return text;
}

/* A file that has a second name: appending to it by one name would change
 * the file another name stands for. */
static void check_hard_link_untouched(const struct library* library, const struct setup* setup) {
    static const char kept[] = "another file's text\r\n";
    char first[MAX_PATH];
    char second[MAX_PATH];
    snprintf(first, sizeof first, "%s\\linked.txt", setup->unwritable_trace);
    snprintf(second, sizeof second, "%s\\linked-too.txt", setup->unwritable_trace);
    const HANDLE file =
        CreateFileA(first, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD wrote = 0;
    if (!CHECK(file != INVALID_HANDLE_VALUE)) {
        return;
    }
    CHECK(WriteFile(file, kept, sizeof kept - 1, &wrote, NULL) && wrote == sizeof kept - 1);
    CloseHandle(file);
    if (!CHECK(CreateHardLinkA(second, first, NULL))) {
        return;
    }
    set_trace(second);
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    check_reply(&setup->reply, &payments[0], call_operation(library, &payments[0]));
    CHECK_TEXT(file_text(first), kept);
    DeleteFileA(second);
    DeleteFileA(first);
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

    check_hard_link_untouched(library, setup);
    set_trace(NULL);
}
