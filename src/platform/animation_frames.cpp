/*
 * Reads a file into memory under a byte limit, refuses canvas sizes outside the pixel limit and
 * allocates a zeroed RGBA canvas; the size check has to come before the canvas is allocated.
 */
#include "platform/animation_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rdot {

FileBytes read_file_bytes(const std::string& path, const ImageLimits& limits) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size > limits.max_file_bytes) {
    close(fd);
    throw Error(path + ": larger than " + std::to_string(limits.max_file_bytes) + " bytes");
  }
  FileBytes file;
  file.size = static_cast<std::size_t>(st.st_size);
  file.data = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop goes on from got. An interrupted call is
  // retried, while an error or an early end leaves got short and the test below throws.
  while (got < file.size) {
    const ssize_t n = read(fd, file.data.get() + got, file.size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got != file.size) throw Error(path + ": cannot be read whole");
  return file;
}

void check_size(const std::string& path, int width, int height, const ImageLimits& limits) {
  // Widening before the product matters: 65536 x 65536 is 2^32, which an int cannot hold.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > limits.max_pixels) {
    throw Error(path + ": the animation's size (" + std::to_string(width) + " x " +
                std::to_string(height) + ") is zero or over the pixel limit");
  }
}

RasterImage canvas_picture(int width, int height) {
  RasterImage image;
  image.width = width;
  image.height = height;
  image.channels = 4;
  image.max_value = 65535;
  image.samples.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return image;
}

}  // namespace rdot
