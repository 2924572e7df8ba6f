#include "platform/pending_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/error.h"
#include "platform/write_all.h"

namespace rdot {
namespace {

// The named temporary files of this process, removed by the handler of SIGINT, SIGTERM and SIGHUP
// before the signal takes its default action. The handler reads only slots whose state is live;
// a slot's name is written before it turns live and is not changed again until it is free.
namespace cleanup {

constexpr int free_slot = 0;
constexpr int live = 1;
constexpr int slot_count = 64;
struct Slot {
  std::atomic<int> state{free_slot};
  char name[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Zero from the start (no initializer runs): the 256 KiB stay untouched until a slot is used.
constinit Slot slots[slot_count];
constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP};
std::mutex mutex;  // guards what follows (never taken by the handler)
int registered = 0;
bool installed[std::size(handled)] = {};

extern "C" void remove_and_end(int signal) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == live) ::unlink(slot.name);
  }
  // The signal stays blocked until the handler returns; then its default action ends the process
  // with the status a shell expects.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
}

// Takes over the signals that still have their default action. Signals the program handles
// itself (rdot_gen ends its run on SIGTERM and SIGHUP, and ignores SIGINT) are left alone: such a
// program ends normally, and the PendingFile's destructor removes the file.
void install() {
  struct sigaction ours {};
  ours.sa_handler = remove_and_end;
  sigemptyset(&ours.sa_mask);
  for (const int signal : handled)
    sigaddset(&ours.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(handled); ++i) {
    struct sigaction now {};
    if (::sigaction(handled[i], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) {
      installed[i] = ::sigaction(handled[i], &ours, nullptr) == 0;
    }
  }
}

// Gives back the default action where the handler is still ours.
void uninstall() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (std::size_t i = 0; i < std::size(handled); ++i) {
    if (!installed[i]) continue;
    installed[i] = false;
    struct sigaction now {};
    if (::sigaction(handled[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == remove_and_end) {
      ::sigaction(handled[i], &default_action, nullptr);
    }
  }
}

// Registers name (made absolute, so that it is still found after a change of folder); the slot,
// or -1 when none is free. Leaves errno as it was.
int add(const std::string& name) {
  const int saved_errno = errno;
  std::string absolute = name;
  if (!name.starts_with('/')) {
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) != nullptr) absolute = std::string(folder) + "/" + name;
  }
  int found = -1;
  if (absolute.size() < PATH_MAX) {
    const std::lock_guard lock(mutex);
    for (int i = 0; i < slot_count && found < 0; ++i) {
      if (slots[i].state.load(std::memory_order_relaxed) != free_slot) continue;
      std::memcpy(slots[i].name, absolute.c_str(), absolute.size() + 1);
      slots[i].state.store(live, std::memory_order_release);
      found = i;
      if (registered++ == 0) install();
    }
  }
  errno = saved_errno;
  return found;
}

// Forgets a slot from add (nothing for -1). Leaves errno as it was.
void remove(int slot) {
  if (slot < 0) return;
  const int saved_errno = errno;
  const std::lock_guard lock(mutex);
  slots[slot].state.store(free_slot, std::memory_order_release);
  if (--registered == 0) uninstall();
  errno = saved_errno;
}

}  // namespace cleanup

// The folder part of a path with its final slash ("" for a bare name).
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A hidden name beside path that is new for this process: ".NAME.PID.N.tmp".
std::string hidden_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = folder_of(path);
  return folder + "." + path.substr(folder.size()) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Creates a new named temporary file beside path with the given mode (less the umask), registered
// for removal on a signal before it exists.
int create_named_temporary(const std::string& path, mode_t mode, std::string& temporary,
                           int& slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = hidden_name(path);
    slot = cleanup::add(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    cleanup::remove(slot);
    slot = -1;
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return -1;
}

// Moves the finished temporary file to path; with no_overwrite only if path does not exist.
int move_into_place(const std::string& temporary, const std::string& path, bool no_overwrite) {
  if (!no_overwrite) return ::rename(temporary.c_str(), path.c_str());
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // Without an exclusive rename, link() fails atomically when path exists.
  if (::link(temporary.c_str(), path.c_str()) != 0) return -1;
  ::unlink(temporary.c_str());
  return 0;
}

// Gives the open unnamed file fd the name path (which must not exist); 0 or an errno.
int link_descriptor(int fd, const std::string& path) {
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // Without /proc, a privileged process may link the descriptor itself.
  if (error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return error;
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The name of the file a path names once the symbolic links it ends in are followed, read one by
// one with readlink (at most 40). Links in the folders on the way are left to the kernel. Nothing
// here asks that the file be the one an earlier call saw: another process may rename a new file
// over the name at any moment, and the name is still the answer.
struct Resolved {
  std::string name;
  bool exists = false;
  int error = 0;  // ENOENT when nothing has the final name
  struct stat status {};
};

Resolved resolve(const std::string& path) {
  Resolved found;
  found.name = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(found.name.c_str(), &found.status) != 0) {
      found.error = errno;
      return found;
    }
    if (!S_ISLNK(found.status.st_mode)) {
      found.exists = true;
      return found;
    }
    if (hops == 40) {
      found.error = ELOOP;
      return found;
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(found.name.c_str(), link, sizeof link);
    if (length < 0) {
      // Replaced or removed since lstat: look at the name again.
      if (errno == EINVAL || errno == ENOENT) continue;
      found.error = errno;
      return found;
    }
    if (static_cast<std::size_t>(length) == sizeof link) {
      found.error = ENAMETOOLONG;
      return found;
    }
    const std::string target(link, static_cast<std::size_t>(length));
    found.name = target.starts_with('/') ? target : folder_of(found.name) + target;
  }
}

// True when the file with this status is one of the inputs, through any name or link.
bool is_an_input(const struct stat& target, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat status {};
    if (input != "-" && ::stat(input.c_str(), &status) == 0 && status.st_dev == target.st_dev &&
        status.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

PendingFile::PendingFile(std::string path, Options options) : path_(std::move(path)) {
  no_overwrite_ = options.no_overwrite;
  try {
    open_target(options);
  } catch (...) {
    release();  // no destructor runs for an object that was never made
    throw;
  }
}

void PendingFile::open_target(const Options& options) {
  if (path_ == "-") {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0) {
      fail(std::strerror(errno));
    }
    if (options.binary && ::isatty(STDOUT_FILENO)) {
      fail("it is a terminal (redirect it to a file or a pipe)");
    }
    fd_ = STDOUT_FILENO;
    return;
  }
  if (path_.empty() || path_.back() == '/') fail("not a file name");

  // The kernel follows every link here, /proc's links to open descriptors (/dev/stdout)
  // included: this says what the target is.
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    const int missing = errno;
    struct stat link {};
    if (missing != ENOENT) fail(std::strerror(missing));
    if (::lstat(path_.c_str(), &link) == 0) {
      fail(no_overwrite_ ? "file exists" : "symbolic link to a file that does not exist");
    }
    target_ = path_;
    open_temporary(0666, options.named_temporary);
    return;
  }
  if (no_overwrite_) fail("file exists");
  if (is_an_input(status, options.inputs)) {
    error_ = path_ + " is also the input; choose another -o";
    throw Error(error_);
  }
  if (S_ISDIR(status.st_mode)) fail("is a directory");

  if (!S_ISREG(status.st_mode)) {
    // Replacing a device or a FIFO would destroy it: write into it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    owns_fd_ = fd_ >= 0;
    if (fd_ < 0) fail(std::strerror(errno));
    if (options.binary && ::isatty(fd_)) fail("it is a terminal");
    return;
  }

  // A regular file is replaced under its own name, so that name is needed. Another writer may
  // rename a new file over it at any moment: whatever file has the name is the one replaced. A
  // link that names no path (such as /proc/self/fd/1 of a deleted file) is refused.
  const Resolved found = resolve(path_);
  if (!found.exists) fail(std::strerror(found.error));
  target_ = found.name;
  target_existed_ = true;
  // The kernel decides whether this process may write the file, as it does for cp. The file
  // opened is the one whose mode and owner the new file takes.
  const int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) fail(std::strerror(errno));
  const bool known = ::fstat(probe, &status) == 0;
  const int reason = errno;
  ::close(probe);
  if (!known || !S_ISREG(status.st_mode)) {
    fail(known ? "it changed while it was opened" : std::strerror(reason));
  }
  open_temporary(0600, options.named_temporary);
  // Owner first: changing it clears the set-user-ID and set-group-ID bits. A process that may
  // not give the file away may still keep its group.
  if (::fchown(fd_, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), status.st_gid);
  }
  if (::fchmod(fd_, status.st_mode & 07777) != 0) fail(std::strerror(errno));
}

void PendingFile::open_temporary(mode_t mode, bool named) {
  if (!named) {
    const std::string folder = folder_of(target_);
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      owns_fd_ = true;
      unnamed_ = true;
      return;
    }
    // Only a file system (or a kernel) without unnamed files falls back to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(std::strerror(errno));
  }
  fd_ = create_named_temporary(target_, mode, temporary_, cleanup_slot_);
  owns_fd_ = fd_ >= 0;
  if (fd_ < 0) fail(std::strerror(errno));
}

int PendingFile::link_into_place() {
  if (no_overwrite_ || !target_existed_) {
    const int error = link_descriptor(fd_, target_);
    // A file that appeared under the name since it was opened is replaced, as any other.
    if (error != EEXIST || no_overwrite_) return error;
  }
  // No call links over an existing name: the file takes a hidden name of its own first, which
  // the rename then takes away at once. (Removed on a signal as a named temporary file is.)
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = hidden_name(target_);
    const int slot = cleanup::add(hidden);
    int error = link_descriptor(fd_, hidden);
    if (error == 0 && ::rename(hidden.c_str(), target_.c_str()) != 0) {
      error = errno;
      ::unlink(hidden.c_str());
    }
    cleanup::remove(slot);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

void PendingFile::drop_temporary() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  cleanup::remove(cleanup_slot_);
  cleanup_slot_ = -1;
}

PendingFile::~PendingFile() {
  release();
}

void PendingFile::release() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  drop_temporary();
}

void PendingFile::write(std::string_view bytes) {
  if (!error_.empty()) throw Error(error_);
  // A non-blocking standard output is waited on for as long as its reader takes. The temporary
  // file is a regular file of our own.
  const int error = whole_or_absent() ? posix::write_all_to_regular_file(fd_, bytes)
                                      : posix::write_all(fd_, bytes, /*full_wait_ms=*/-1);
  if (error != 0) fail(std::strerror(error));
}

void PendingFile::fail(std::string_view reason) {
  // The first failure is the one reported.
  if (error_.empty()) {
    error_ = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
             std::string(reason);
  }
  throw Error(error_);
}

void PendingFile::commit() {
  if (!error_.empty()) throw Error(error_);
  if (committed_) return;
  committed_ = true;
  // A failure leaves what is still open to the destructor, which closes it and removes a named
  // temporary file.
  if (!whole_or_absent()) {
    // In place: the bytes are already there. A device may report a late failure on close.
    if (owns_fd_) {
      const int closed = ::close(fd_);
      fd_ = -1;
      if (closed != 0) fail(std::strerror(errno));
    }
    return;
  }
  if (::fsync(fd_) != 0) fail(std::strerror(errno));
  if (unnamed_) {
    // The file has no name until it is linked, so the descriptor stays open until then.
    const int error = link_into_place();
    if (error != 0) fail(error == EEXIST ? "file exists" : std::strerror(error));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail(std::strerror(errno));
    return;
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(std::strerror(errno));
  if (move_into_place(temporary_, target_, no_overwrite_) != 0) {
    fail(errno == EEXIST ? "file exists" : std::strerror(errno));
  }
  // The temporary file is the target now: its name is gone.
  temporary_.clear();
  drop_temporary();
}

}  // namespace rdot
