// Keeps the DLL from starting Winsock while Windows loads it.
//
// Asio's io_context header gives every translation unit that includes it a
// namespace-scope object whose constructor calls WSAStartup and whose
// destructor calls WSACleanup. In a DLL those run from the DLL's entry point,
// under the loader lock, where WSAStartup must not be called: it may load
// protocol helper DLLs. The library drives a serial port and never opens a
// socket, so it needs Winsock at no time.
//
// Asio counts the users of Winsock and starts it only for the first. Its
// `manual` object is a user that starts nothing: constructed before every
// other one, it leaves the objects of the headers and each io_context's own
// to count only, and, destroyed after all of them, it calls no WSACleanup at
// unload either. The priority puts its constructor ahead of every object
// without one, whatever order the linker gives the translation units.
#include <asio/detail/winsock_init.hpp>

namespace {

__attribute__((init_priority(101))) asio::detail::winsock_init<>::manual winsockLeftAlone;

} // namespace
