#include "WorkerChannel.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace ruvposd {
namespace {

HANDLE input = nullptr;
HANDLE output = nullptr;

// A private handle of the standard handle `which`; the C run-time's
// descriptor `fd` and the standard handle then refer to `stand` instead.
HANDLE takeOver(DWORD which, int fd, int stand) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which), ::GetCurrentProcess(),
                           &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        std::_Exit(EXIT_FAILURE);
    }
    if (stand >= 0 && ::_dup2(stand, fd) == 0) {
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    return copy;
}

} // namespace

void openChannel() {
    const int nul = ::_open("NUL", _O_RDONLY | _O_BINARY);
    input = takeOver(STD_INPUT_HANDLE, 0, nul);
    output = takeOver(STD_OUTPUT_HANDLE, 1, ::_fileno(stderr));
    if (nul >= 0) {
        ::_close(nul);
    }
    // The service stops its worker itself, after the dialogue: a Ctrl+C in
    // the console they share must not cut it. The service's end, even by
    // TerminateProcess, ends the input, and its job kills the worker.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

std::size_t readChannel(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return 0;
    }
    return got;
}

bool writeChannel(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(output, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &wrote, nullptr) ||
            wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

} // namespace ruvposd
