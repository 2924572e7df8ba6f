// The one loop that writes a whole buffer to a file descriptor, for the standard output and the
// pending files (which the PNG encoder writes through).
#pragma once

#include <string_view>

namespace rdot::posix {

// Writes all of bytes to fd, going on after a short write and after a signal. When a
// non-blocking descriptor is full it waits up to full_wait_ms for room (-1: as long as it takes)
// and gives up with EAGAIN after that. A reader that has gone costs EPIPE, never SIGPIPE.
// Returns 0 when every byte was written, else the errno of the failure (EIO for a descriptor that
// took nothing); the rest is then not written. With give_up, a write that a signal cuts short
// goes on only while give_up() is false, and otherwise stops with EINTR: a signal that asks the
// process to end is not lost on a reader that has stopped reading.
int write_all(int fd, std::string_view bytes, int full_wait_ms, bool (*give_up)() = nullptr);

// The same for a descriptor of a regular file, which cannot raise SIGPIPE: the signal mask is
// left alone (saving its system calls and their library calls).
int write_all_to_regular_file(int fd, std::string_view bytes);

}  // namespace rdot::posix
