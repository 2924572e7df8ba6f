#include "platform/pending_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/write_all.h"

namespace rdot {
namespace {

// Creates a new temporary file beside path, as readable as a normal new file (0666 less umask).
int create_temporary(const std::string& path, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = directory + "." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

}  // namespace

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/') {
    fail("not a file name");
    return;
  }
  struct stat status {};
  if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    fail(S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file");
    return;
  }
  fd_ = create_temporary(path_, temporary_);
  if (fd_ < 0) {
    temporary_.clear();
    fail(std::strerror(errno));
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool PendingFile::write(std::string_view bytes) {
  if (!ok()) return false;
  if (const int error = posix::write_all(fd_, bytes); error != 0) {
    fail(std::strerror(error));
    return false;
  }
  return true;
}

void PendingFile::fail(std::string_view reason) {
  if (ok()) error_ = "cannot write " + path_ + ": " + std::string(reason);
}

std::string PendingFile::commit(bool no_overwrite) {
  if (!ok()) return error_;
  if (::fsync(fd_) != 0) fail(std::strerror(errno));
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(std::strerror(errno));
  if (ok() && move_into_place(temporary_, path_, no_overwrite) != 0) {
    fail(errno == EEXIST ? "file exists" : std::strerror(errno));
  }
  if (ok()) temporary_.clear();  // it is the target now
  return error_;
}

}  // namespace rdot
