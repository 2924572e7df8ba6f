#include "platform/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/sigpipe_shield.h"

namespace rdot::posix {

namespace {

// The loop of both writers; `shield` (null for a regular file) is told of a broken pipe.
int write_loop(int fd, std::string_view bytes, int full_wait_ms, SigpipeShield* shield,
               bool (*give_up)()) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      // A blocking write ends short only when a signal arrived.
      if (!bytes.empty() && give_up != nullptr && give_up()) return EINTR;
      continue;
    }
    if (put == 0) return EIO;
    if (errno == EINTR) {
      if (give_up != nullptr && give_up()) return EINTR;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd wanted{fd, POLLOUT, 0};
      const int ready = ::poll(&wanted, 1, full_wait_ms);
      if (ready < 0 && errno == EINTR && give_up != nullptr && give_up()) return EINTR;
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      return ready == 0 ? EAGAIN : errno;  // still full: a reader that no longer reads
    }
    if (errno == EPIPE && shield != nullptr) shield->note_broken_pipe();
    return errno;
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes, int full_wait_ms, bool (*give_up)()) {
  SigpipeShield shield;
  return write_loop(fd, bytes, full_wait_ms, &shield, give_up);
}

int write_all_to_regular_file(int fd, std::string_view bytes) {
  return write_loop(fd, bytes, -1, nullptr, nullptr);
}

}  // namespace rdot::posix
