/* A cash register that links the import library instead of calling
 * LoadLibrary: the header's declarations and MinGW's libRuvPosInterface.dll.a must
 * resolve its calls to the DLL's plain names. Run under Wine from the
 * build's bin/ directory, where the DLL lies beside it:
 *
 *   ruvpos-wine-linked.exe missing-port=COM7 */
#include "RuvPosInterface.h"
#include "checks.h"
#include "texts.h"

#include <stdio.h>
#include <string.h>

static int errors;
static char error[256];

static void RUVPOS_CALL record_error(const char* text) {
    ++errors;
    snprintf(error, sizeof error, "%s", text);
}

int main(int argc, char** argv) {
    const char* prefix = "missing-port=";
    if (argc != 2 || strncmp(argv[1], prefix, strlen(prefix)) != 0) {
        printf("usage: ruvpos-wine-linked.exe missing-port=COMn\n0 passed, 1 failed\n");
        return 1;
    }
    CHECK(initlibrary(0, argv[1] + strlen(prefix), 1, 1, record_error) == 1);
    CHECK(testConnection(record_error) == 0);
    if (CHECK(errors == 1)) {
        CHECK_TEXT(error, port_not_initialised);
    }
    CHECK(deinitlibrary() == 1);
    int ok = check_failures == 0;
    printf("[%s] linked_calls\n%d passed, %d failed\n", ok ? " OK " : "FAIL", ok, !ok);
    return ok ? 0 : 1;
}
