// The one loop that writes a whole buffer to a file descriptor, for the standard output, the
// pending files and the PNG encoder's output.
#pragma once

#include <string_view>

namespace rdot::posix {

// Writes all of bytes to fd, going on after a short write and after a signal. A non-blocking
// descriptor that stays full for a second is given up. Returns 0 when every byte was written,
// else the errno of the failure (EIO for a descriptor that took nothing); the rest is then not
// written. Does not guard against SIGPIPE: a caller writing to a pipe must.
int write_all(int fd, std::string_view bytes);

}  // namespace rdot::posix
