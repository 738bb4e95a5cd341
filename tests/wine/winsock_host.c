/* A cash register that uses Winsock itself, run under Wine by
 * run-wine-suite:
 *
 *   ruvpos-wine-winsock.exe dll=PATH missing-port=COM7
 *
 * Loading the DLL must not start Winsock (WSAStartup from the DLL's entry
 * point runs under the loader lock), calling it must not either, and
 * unloading it must leave the host's own Winsock running (no WSACleanup).
 * This program does not import ws2_32.dll: it takes the DLL's Winsock
 * functions by name, and a socket() that fails with WSANOTINITIALISED shows
 * that no one in the process has started Winsock. */
#include <winsock2.h>

#include "checks.h"
#include "library.h"
#include "recorder.h"
#include "texts.h"

#include <stdio.h>
#include <string.h>

typedef int(WINAPI* StartupFn)(WORD, WSADATA*);
typedef int(WINAPI* CleanupFn)(void);
typedef SOCKET(WINAPI* SocketFn)(int, int, int);
typedef int(WINAPI* CloseSocketFn)(SOCKET);
typedef int(WINAPI* LastErrorFn)(void);

struct winsock {
    HMODULE module;
    StartupFn startup;
    CleanupFn cleanup;
    SocketFn socket;
    CloseSocketFn close_socket;
    LastErrorFn last_error;
};

static int take(HMODULE module, const char* name, void* slot, size_t size) {
    const FARPROC address = GetProcAddress(module, name);
    memcpy(slot, &address, size);
    return CHECK(address != NULL);
}

#define TAKE(field, name) take(winsock->module, name, &winsock->field, sizeof winsock->field)

static int load_winsock(struct winsock* winsock) {
    winsock->module = LoadLibraryA("ws2_32.dll");
    if (!CHECK(winsock->module != NULL)) {
        return 0;
    }
    return TAKE(startup, "WSAStartup") & TAKE(cleanup, "WSACleanup") & TAKE(socket, "socket") &
           TAKE(close_socket, "closesocket") & TAKE(last_error, "WSAGetLastError");
}

/* 1 when a socket can be made, 0 when Winsock is not started; anything else
 * fails the check. */
static int winsock_started(const struct winsock* winsock, const char* when) {
    SOCKET probe = winsock->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        winsock->close_socket(probe);
        return 1;
    }
    int error = winsock->last_error();
    if (!CHECK(error == WSANOTINITIALISED)) {
        printf("  %s, socket() failed with %d\n", when, error);
    }
    return 0;
}

static void check_not_started(const struct winsock* winsock, const char* when) {
    if (!CHECK(!winsock_started(winsock, when))) {
        printf("  %s, Winsock has been started\n", when);
    }
}

/* Calls that make the library's dialogue object, and with it Asio's I/O
 * context, on a port that is not there. */
static void call_library(const struct library* library, const char* missing_port) {
    start_recording(0);
    CHECK(library->initlibrary(0, missing_port, 1, 1, record_error) == 1);
    CHECK(library->testConnection(record_error) == 0);
    if (CHECK(recorded()->errors == 1)) {
        CHECK_TEXT(recorded()->error, port_not_initialised);
    }
    CHECK(library->deinitlibrary() == 1);
}

static void run(const char* dll, const char* missing_port) {
    if (!CHECK(GetModuleHandleA("ws2_32.dll") == NULL)) {
        printf("  Winsock is loaded before the DLL; nothing here would show who started it\n");
        return;
    }
    struct library library;
    if (!CHECK(load_library(dll, &library))) {
        return;
    }
    struct winsock winsock;
    if (!load_winsock(&winsock)) {
        unload_library(&library);
        return;
    }
    check_not_started(&winsock, "after LoadLibraryA");
    call_library(&library, missing_port);
    check_not_started(&winsock, "after initlibrary, testConnection and deinitlibrary");

    WSADATA data;
    if (CHECK(winsock.startup(MAKEWORD(2, 2), &data) == 0)) {
        unload_library(&library);
        if (!CHECK(winsock_started(&winsock, "after FreeLibrary"))) {
            printf("  unloading the DLL stopped the host's Winsock\n");
        }
        CHECK(winsock.cleanup() == 0);
    } else {
        unload_library(&library);
    }
    FreeLibrary(winsock.module);
    if (!CHECK(GetModuleHandleA("ws2_32.dll") == NULL)) {
        printf("  the DLL left ws2_32.dll loaded after FreeLibrary\n");
    }
}

static const char* argument(int argc, char** argv, int index, const char* key) {
    size_t length = strlen(key);
    if (index < argc && strncmp(argv[index], key, length) == 0 && argv[index][length] == '=') {
        return argv[index] + length + 1;
    }
    return NULL;
}

int main(int argc, char** argv) {
    const char* dll = argument(argc, argv, 1, "dll");
    const char* missing_port = argument(argc, argv, 2, "missing-port");
    if (argc != 3 || dll == NULL || missing_port == NULL) {
        printf("usage: ruvpos-wine-winsock.exe dll=PATH missing-port=COMn\n0 passed, 1 failed\n");
        return 1;
    }
    run(dll, missing_port);
    int ok = check_failures == 0;
    printf("[%s] winsock_left_alone\n%d passed, %d failed\n", ok ? " OK " : "FAIL", ok, !ok);
    return ok ? 0 : 1;
}
