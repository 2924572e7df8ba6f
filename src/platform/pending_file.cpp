#include "platform/pending_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/write_all.h"

namespace rdot {
namespace {

// Creates a new temporary file beside path with the given mode (less the umask).
int create_temporary(const std::string& path, std::string& temporary, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = directory + "." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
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

// The file a path names once every symbolic link in it is followed, or "" (errno set). The
// answer must be the very file that stat found: a link that names no path (such as
// /proc/self/fd/1 of a deleted file) gives "".
std::string real_path_of(const std::string& path, const struct stat& found) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string real = resolved;
  ::free(resolved);
  struct stat again {};
  if (::stat(real.c_str(), &again) != 0 || again.st_dev != found.st_dev ||
      again.st_ino != found.st_ino) {
    errno = ENOENT;
    return {};
  }
  return real;
}

}  // namespace

PendingFile::PendingFile(std::string path, Options options) : path_(std::move(path)) {
  no_overwrite_ = options.no_overwrite;
  open_target(options);
}

void PendingFile::open_target(const Options& options) {
  if (path_ == "-") {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0) {
      fail(std::strerror(errno));
    } else if (options.binary && ::isatty(STDOUT_FILENO)) {
      fail("it is a terminal (redirect it to a file or a pipe)");
    } else {
      fd_ = STDOUT_FILENO;
    }
    return;
  }
  if (path_.empty() || path_.back() == '/') {
    fail("not a file name");
    return;
  }

  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    const int missing = errno;
    struct stat link {};
    if (missing != ENOENT) {
      fail(std::strerror(missing));
    } else if (::lstat(path_.c_str(), &link) == 0) {
      fail(no_overwrite_ ? "file exists" : "symbolic link to a file that does not exist");
    } else {
      target_ = path_;
      fd_ = create_temporary(target_, temporary_, 0666);
      owns_fd_ = fd_ >= 0;
      if (fd_ < 0) {
        temporary_.clear();
        fail(std::strerror(errno));
      }
    }
    return;
  }
  if (no_overwrite_) {
    fail("file exists");
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    fail("is a directory");
    return;
  }

  if (!S_ISREG(status.st_mode)) {
    // Replacing a device or a FIFO would destroy it: write into it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    owns_fd_ = fd_ >= 0;
    if (fd_ < 0) {
      fail(std::strerror(errno));
    } else if (options.binary && ::isatty(fd_)) {
      fail("it is a terminal");
    }
    return;
  }

  target_ = real_path_of(path_, status);
  if (target_.empty()) {
    fail(std::strerror(errno));
    return;
  }
  // The kernel decides whether this process may write the file, as it does for cp.
  const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) {
    fail(std::strerror(errno));
    return;
  }
  ::close(probe);
  fd_ = create_temporary(target_, temporary_, 0600);
  owns_fd_ = fd_ >= 0;
  if (fd_ < 0) {
    temporary_.clear();
    fail(std::strerror(errno));
    return;
  }
  // Owner first: changing it clears the set-user-ID and set-group-ID bits. A process that may
  // not give the file away may still keep its group.
  if (::fchown(fd_, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), status.st_gid);
  }
  if (::fchmod(fd_, status.st_mode & 07777) != 0) fail(std::strerror(errno));
}

PendingFile::~PendingFile() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool PendingFile::write(std::string_view bytes) {
  if (!ok()) return false;
  // A non-blocking standard output is waited on for as long as its reader takes. The temporary
  // file is a regular file of our own.
  const int error = whole_or_absent() ? posix::write_all_to_regular_file(fd_, bytes)
                                      : posix::write_all(fd_, bytes, /*full_wait_ms=*/-1);
  if (error != 0) {
    fail(std::strerror(error));
    return false;
  }
  return true;
}

void PendingFile::fail(std::string_view reason) {
  if (!ok()) return;
  error_ = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
           std::string(reason);
}

std::string PendingFile::commit() {
  if (!ok() || committed_) return error_;
  committed_ = true;
  if (temporary_.empty()) {
    // In place: the bytes are already there. A device may report a late failure on close.
    if (owns_fd_) {
      const int closed = ::close(fd_);
      fd_ = -1;
      if (closed != 0) fail(std::strerror(errno));
    }
    return error_;
  }
  if (::fsync(fd_) != 0) fail(std::strerror(errno));
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(std::strerror(errno));
  if (ok() && move_into_place(temporary_, target_, no_overwrite_) != 0) {
    fail(errno == EEXIST ? "file exists" : std::strerror(errno));
  }
  // On success the temporary file is the target now; on failure it goes at once.
  if (!ok()) ::unlink(temporary_.c_str());
  temporary_.clear();
  return error_;
}

}  // namespace rdot
