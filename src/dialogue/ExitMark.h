#ifndef RUVPOS_DIALOGUE_EXITMARK_H
#define RUVPOS_DIALOGUE_EXITMARK_H

// The tty's exclusive mark (TIOCEXCL) belongs to the tty, not to the
// descriptor that set it: a host that exits while one of its threads is in a
// dialogue (main returns, or exit() is called) would leave it on a line that
// another program keeps open (the pty of a simulator or relay, a virtual
// serial port), and every later open would be refused. So the descriptor
// that carries the library's mark is published here while the mark is set,
// and the process's exit clears the mark on it.
//
// The exit's hook runs on the exiting thread while another thread may be in
// the dialogue, and no destructor of the library's objects runs then (nor at
// unload): it only reads an atomic and makes one ioctl. A process forked
// during a dialogue inherits the descriptor; its exit leaves the parent's
// mark alone.

namespace ruvpos {

// Marks the tty of `fd` exclusive (TIOCEXCL) and publishes `fd` to the
// exit's hook, as one step for the hook; false when the ioctl fails or the
// process is already exiting, with no mark set.
bool markExclusive(int fd) noexcept;

// Clears the mark on `fd` (TIOCNXCL), withdrawing it from the exit's hook
// first; when the exit's hook took it, waits until the hook has cleared it,
// so that `fd` may be closed (and its number reused) safely afterwards.
void clearMark(int fd) noexcept;

} // namespace ruvpos

#endif
