// Writing to a pipe or socket whose reader has gone, without dying of SIGPIPE.
//
// Such a write raises SIGPIPE, which ends the process unless the signal is ignored. A
// SigpipeShield blocks SIGPIPE on the calling thread for its life; when the guarded write failed
// with EPIPE (note_broken_pipe), it takes back the one signal that write queued, so the process's
// own disposition never sees it. Safe whatever that disposition is.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace rdot {

class SigpipeShield {
 public:
  SigpipeShield() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
  }
  ~SigpipeShield() {
    if (broken_ && !was_pending_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &no_wait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeShield(const SigpipeShield&) = delete;
  SigpipeShield& operator=(const SigpipeShield&) = delete;
  void note_broken_pipe() { broken_ = true; }

 private:
  sigset_t pipe_only_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool broken_ = false;
};

}  // namespace rdot
