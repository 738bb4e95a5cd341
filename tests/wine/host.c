/* A cash register's use of the DLL, run under Wine by run-wine-suite:
 *
 *   ruvpos-wine-host.exe dll=PATH version=A.B.C.D comments=... company=...
 *       copyright=... port=COM12 nak-port=COM3 abort-port=COM4 held-port=COM5
 *       silent-port=COM8 late-port=COM9 missing-port=COM7 busy-port=COM10
 *       busy-recording=PATH deinit-port=COM11 deinit-recording=PATH
 *       traced-port=COM13 traced-nak-port=COM14 traced-abort-port=COM15
 *       trace-file=PATH unwritable-trace=PATH
 *       terminal-id=... period=... authorization=... reference=... cardholder=...
 *
 * The port, nak, abort, silent, late, busy and deinit ports lead to simulated
 * terminals on pseudo-terminals, the held one to a device that another
 * program keeps to itself. Prints one line per scenario and a closing
 * count. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"
#include "texts.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static void check_version_text(const void* block, const char* name, const char* expected) {
    char query[80];
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    void* value = NULL;
    UINT length = 0;
    if (CHECK(VerQueryValueA(block, query, &value, &length) && length > 0)) {
        CHECK_TEXT((const char*)value, expected);
    }
}

/* The numeric file and product versions carry the same four numbers as the
 * texts. */
static void check_fixed_version(const void* block, const char* expected) {
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    unsigned parts[4] = {0, 0, 0, 0};
    if (!CHECK(VerQueryValueA(block, "\\", (void**)&fixed, &length) && length >= sizeof *fixed) ||
        !CHECK(sscanf(expected, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4)) {
        return;
    }
    DWORD high = MAKELONG(parts[1], parts[0]);
    DWORD low = MAKELONG(parts[3], parts[2]);
    CHECK(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low);
    CHECK(fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low);
}

/* The file properties that Windows shows for the DLL, with the build's
 * identity: the version with its build number, and the commit. */
static void test_version_resource(const struct setup* setup) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(setup->dll, &ignored);
    static char block[8192];
    if (!CHECK(size > 0 && size <= sizeof block) ||
        !CHECK(GetFileVersionInfoA(setup->dll, 0, size, block))) {
        return;
    }
    check_version_text(block, "ProductName", "RuvPosInterface");
    check_version_text(block, "FileVersion", setup->version);
    check_version_text(block, "ProductVersion", setup->version);
    check_version_text(block, "OriginalFilename", "RuvPosInterface.dll");
    check_version_text(block, "Comments", setup->comments);
    check_version_text(block, "CompanyName", setup->company);
    check_version_text(block, "LegalCopyright", setup->copyright);
    check_fixed_version(block, setup->version);
}

void check_connection(const struct library* library, int32_t expected_result,
                      const char* expected_error) {
    start_recording(0);
    CHECK(library->testConnection(record_error) == expected_result);
    const struct recording* call = recorded();
    if (expected_error == NULL) {
        CHECK(call->errors == 0);
    } else if (CHECK(call->errors == 1)) {
        CHECK_TEXT(call->error, expected_error);
    }
}

static void test_missing_port(const struct setup* setup) {
    const struct library* library = &setup->library;
    start_recording(0);
    CHECK(library->initlibrary(0, setup->missing_port, 1, 1, record_error) == 1);
    CHECK(recorded()->errors == 0);
    check_connection(library, 0, port_not_initialised);
}

/* A port that another program holds cannot be opened: the test reports
 * it, and the library stays usable. */
static void test_held_port(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->held_port, 1, 1, record_error) == 1);
    check_connection(library, 0, port_not_initialised);
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    check_connection(library, 1, NULL);
}

/* A failed dialogue reports exactly one error, calls no result callback and
 * leaves the port free for the next call. */
static void check_failed_payment(const struct setup* setup, const char* port,
                                 const char* expected_error) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, port, 1, 1, record_error) == 1);
    start_recording(6);
    CHECK(library->functionOne(NULL, 1500, record_result, record_error) == 0);
    const struct recording* call = recorded();
    CHECK(call->results == 0);
    if (CHECK(call->errors == 1)) {
        CHECK_TEXT(call->error, expected_error);
    }
    check_connection(library, 1, NULL);
}

static void test_refused_request(const struct setup* setup) {
    check_failed_payment(setup, setup->nak_port, "class Functions *: NAK RequestApproval");
}

static void test_abort(const struct setup* setup) {
    check_failed_payment(setup, setup->abort_port, stopped_by_user);
}

/* A terminal that never answers: the operation gives up after the library's
 * 5 s bound with the text of code 98, and the port is free again. */
static void test_silent_terminal(const struct setup* setup) {
    DWORD start = GetTickCount();
    check_failed_payment(setup, setup->silent_port, no_terminal_found);
    DWORD waited = GetTickCount() - start;
    if (!CHECK(waited >= 4900 && waited < 15000)) {
        printf("  the silent terminal was given up after %lu ms\n", (unsigned long)waited);
    }
}

/* A terminal that answers 1 s late, within the bound, and sends its reply
 * 6.5 s late, where the library has no bound: the payment goes through. */
static void test_late_terminal(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->late_port, 1, 1, record_error) == 1);
    start_recording(6);
    CHECK(library->functionOne(NULL, 1500, record_result, record_error) == 1);
    const struct recording* call = recorded();
    CHECK(call->results == 1);
    if (!CHECK(call->errors == 0)) {
        printf("  the late terminal's payment reported: %s\n", call->error);
    }
}

static const char* argument(int argc, char** argv, const char* key) {
    size_t length = strlen(key);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], key, length) == 0 && argv[i][length] == '=') {
            return argv[i] + length + 1;
        }
    }
    printf("missing argument %s=...\n", key);
    return NULL;
}

static int read_setup(int argc, char** argv, struct setup* setup) {
    setup->dll = argument(argc, argv, "dll");
    setup->version = argument(argc, argv, "version");
    setup->comments = argument(argc, argv, "comments");
    setup->company = argument(argc, argv, "company");
    setup->copyright = argument(argc, argv, "copyright");
    setup->port = argument(argc, argv, "port");
    setup->nak_port = argument(argc, argv, "nak-port");
    setup->abort_port = argument(argc, argv, "abort-port");
    setup->held_port = argument(argc, argv, "held-port");
    setup->silent_port = argument(argc, argv, "silent-port");
    setup->late_port = argument(argc, argv, "late-port");
    setup->missing_port = argument(argc, argv, "missing-port");
    setup->busy_port = argument(argc, argv, "busy-port");
    setup->busy_recording = argument(argc, argv, "busy-recording");
    setup->deinit_port = argument(argc, argv, "deinit-port");
    setup->deinit_recording = argument(argc, argv, "deinit-recording");
    setup->traced_port = argument(argc, argv, "traced-port");
    setup->traced_nak_port = argument(argc, argv, "traced-nak-port");
    setup->traced_abort_port = argument(argc, argv, "traced-abort-port");
    setup->trace_file = argument(argc, argv, "trace-file");
    setup->unwritable_trace = argument(argc, argv, "unwritable-trace");
    setup->reply.terminal_id = argument(argc, argv, "terminal-id");
    setup->reply.period = argument(argc, argv, "period");
    setup->reply.authorization = argument(argc, argv, "authorization");
    setup->reply.reference = argument(argc, argv, "reference");
    setup->reply.cardholder = argument(argc, argv, "cardholder");
    return setup->dll && setup->version && setup->comments && setup->company && setup->copyright &&
           setup->port && setup->nak_port && setup->abort_port && setup->held_port &&
           setup->silent_port && setup->late_port && setup->missing_port && setup->busy_port &&
           setup->busy_recording && setup->deinit_port && setup->deinit_recording &&
           setup->traced_port && setup->traced_nak_port && setup->traced_abort_port &&
           setup->trace_file && setup->unwritable_trace && setup->reply.terminal_id &&
           setup->reply.period && setup->reply.authorization && setup->reply.reference &&
           setup->reply.cardholder;
}

struct scenario {
    const char* name;
    void (*run)(const struct setup*);
};

static const struct scenario scenarios[] = {
    {"version_resource", test_version_resource},
    {"missing_port", test_missing_port},
    {"held_port", test_held_port},
    {"payments", test_payments},
    {"period_closing", test_period_closing},
    {"refused_request", test_refused_request},
    {"abort", test_abort},
    {"silent_terminal", test_silent_terminal},
    {"late_terminal", test_late_terminal},
    {"busy_library", test_busy_library},
    {"deinit_during_dialogue", test_deinit_during_dialogue},
    {"trace", test_trace},
};

int main(int argc, char** argv) {
    static struct setup setup;
    if (!read_setup(argc, argv, &setup) || !load_library(setup.dll, &setup.library)) {
        printf("0 passed, 1 failed\n");
        return 1;
    }
    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i) {
        int before = check_failures;
        scenarios[i].run(&setup);
        int ok = check_failures == before;
        printf("[%s] %s\n", ok ? " OK " : "FAIL", scenarios[i].name);
        fflush(stdout);
        if (ok) {
            ++passed;
        } else {
            ++failed;
        }
    }
    if (setup.library.deinitlibrary() != 1) {
        printf("[FAIL] deinitlibrary did not return 1\n");
        ++failed;
    }
    unload_library(&setup.library);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
