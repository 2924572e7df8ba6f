#include "platform/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace rdot::posix {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd wanted{fd, POLLOUT, 0};
      const int ready = ::poll(&wanted, 1, 1000);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      return EAGAIN;  // still full after a second: a reader that no longer reads
    }
    return errno;
  }
  return 0;
}

}  // namespace rdot::posix
