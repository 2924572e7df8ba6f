#include "render_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "display/graphics_screen.h"
#include "platform/png_writer.h"
#include "process/run.h"

namespace rdot {
namespace {

std::string cannot_write(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A target that exists must be a regular file: renaming over a directory fails late, and renaming
// over a device such as /dev/null would replace the device itself.
std::string check_target(const std::string& path) {
  if (path.back() == '/') return cannot_write(path, "not a file name");
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return cannot_write(path, S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file");
  }
  return {};
}

// Creates and removes a temporary file beside path, so that an unwritable place is reported before
// the run rather than after it.
std::string probe_writable(const std::string& path) {
  if (std::string error = check_target(path); !error.empty()) return error;
  std::string probe = directory_of(path) + "/.rdot_render.XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return cannot_write(path, std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

int create_temporary(const std::string& path, std::string& temporary) {
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary = directory + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return -1;
  // mkstemp makes the file private; a finished output is as readable as any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Writes the temporary file of write_file_atomically; the caller renames or removes it.
std::string write_temporary(const std::string& path, std::string_view bytes,
                            std::string& temporary) {
  const int fd = create_temporary(path, temporary);
  if (fd < 0) {
    temporary.clear();
    return cannot_write(path, std::strerror(errno));
  }
  std::string reason;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) reason = std::strerror(errno);
  if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
  if (!reason.empty()) {
    ::unlink(temporary.c_str());
    temporary.clear();
    return cannot_write(path, reason);
  }
  return {};
}

std::string rename_into_place(const std::string& temporary, const std::string& path) {
  if (::rename(temporary.c_str(), path.c_str()) == 0) return {};
  const std::string reason = std::strerror(errno);
  ::unlink(temporary.c_str());
  return cannot_write(path, reason);
}

}  // namespace

std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  if (path.empty()) return cannot_write(path, "not a file name");
  if (std::string error = check_target(path); !error.empty()) return error;
  std::string temporary;
  if (std::string error = write_temporary(path, bytes, temporary); !error.empty()) return error;
  return rename_into_place(temporary, path);
}

RenderResult render_picture(const RenderOptions& options, HeadlessHost& host) {
  for (const auto* path : {&options.png_path, &options.indices_path}) {
    if (!*path) continue;
    if (std::string error = probe_writable(**path); !error.empty()) return {2, error};
  }

  auto display = std::make_unique<Display>(host);
  for (const KeyPair& key : options.keys)
    display->keys.push(key);
  const RunResult run = run_program(*display, {});
  if (run.outcome == RunOutcome::fatal_error) return {1, {}};

  // The frame buffer holds the screen where the run stopped, or the last graphics screen.
  const std::string_view indices(reinterpret_cast<const char*>(display->frame.data()),
                                 display->frame.size());
  // The indices go to a temporary file first and are renamed only after the PNG is in place, so a
  // failed PNG leaves neither file changed.
  std::string indices_temporary;
  if (options.indices_path) {
    if (std::string error = write_temporary(*options.indices_path, indices, indices_temporary);
        !error.empty()) {
      return {2, error};
    }
  }
  if (options.png_path) {
    const PngOptions png{options.scale, options.aspect};
    const std::span<const std::uint8_t> pixels(display->frame.data(), display->frame.size());
    if (std::string error = write_png(*options.png_path, pixels, screen_width, screen_height, png);
        !error.empty()) {
      if (!indices_temporary.empty()) ::unlink(indices_temporary.c_str());
      return {2, error};
    }
  }
  if (options.indices_path) {
    if (std::string error = rename_into_place(indices_temporary, *options.indices_path);
        !error.empty()) {
      return {2, error};
    }
  }
  return {0, {}};
}

}  // namespace rdot
