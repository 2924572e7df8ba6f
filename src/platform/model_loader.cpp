/*
 * Reads a 3D model by running a separate loader process and decoding the triangles it writes to
 * its standard output. load_model checks the file, starts the loader with two pipes, and feeds
 * each chunk of output to a MeshStreamReader while collecting the error text. Only when both pipes
 * have ended and the child has been waited for is the outcome judged: a broken stream first, then
 * a crash, then a failing exit status, then an incomplete or empty model. mesh_stream_header and
 * append_triangle produce the same bytes that the reader takes apart, so the two sides must change
 * together.
 */
#include "platform/model_loader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace rdot {
namespace {

// Works from the highest byte, p[7], down, so the result does not depend on the host's byte order:
// 2C 01 followed by six zero bytes gives 1, then 1 << 8 | 0x2C = 300.
std::uint64_t little_endian_64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | p[i];
  return value;
}

float little_endian_float(const std::uint8_t* p) {
  // Each byte is widened to unsigned before shifting; left as a promoted int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  const std::uint32_t bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                             std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void append_float(std::string& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(bits >> (8 * i) & 0xff));
}

// Needs 36 readable bytes at p, with no alignment. Value i sits at byte 4 * i, so v[4], the second
// vertex's y, comes from bytes 16 to 19.
Triangle triangle_at(const std::uint8_t* p) {
  float v[9];
  for (int i = 0; i < 9; ++i) {
    v[i] = little_endian_float(p + 4 * i);
    if (!std::isfinite(v[i])) throw Error("a vertex that is not a finite number");
  }
  return {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}};
}

// The loader program: beside this one in the build tree, in libexec/rdot-gen when installed.
std::string loader_path() {
  // With an error_code the call does not throw its own exception type, so a failure surfaces as
  // Error like the others.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Error("cannot find the model loader: " + error.message());
  const std::filesystem::path dir = self.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "rdot_model_loader", dir / ".." / "libexec" / "rdot-gen" / "rdot_model_loader"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw Error("cannot find the model loader (rdot_model_loader) beside " + self.string());
}

// Closes its descriptor on every way out of load_model, exceptions included. Code that closes one
// by hand must set fd to -1, or the destructor would close that number again.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string signal_name(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

// Chunks may be cut anywhere. A first chunk of 100 bytes fills the 16-byte header, gives two
// triangles from the next 72, and leaves 12 bytes in partial_; the next chunk then supplies the
// missing 24 before whole triangles are read directly again.
void MeshStreamReader::feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (header_bytes_ < sizeof header_) {
      const std::size_t take = std::min(bytes.size(), sizeof header_ - header_bytes_);
      std::memcpy(header_ + header_bytes_, bytes.data(), take);
      header_bytes_ += take;
      bytes = bytes.subspan(take);
      if (header_bytes_ < sizeof header_) return;
      if (std::memcmp(header_, mesh_stream_magic.data(), mesh_stream_magic.size()) != 0)
        throw Error("the model loader sent something other than triangles");
      count_ = little_endian_64(header_ + 8);
      if (count_ > max_model_triangles) {
        throw Error(std::to_string(count_) + " triangles, over the limit of " +
                    std::to_string(max_model_triangles));
      }
      // The count is the sender's word: the vector grows with what arrives.
      triangles_.reserve(std::min<std::uint64_t>(count_, 1 << 12));
      continue;
    }
    // Tested before any byte is stored, so even one byte past the last triangle is refused, as is
    // any byte after a header whose count is 0.
    if (triangles_.size() == count_) throw Error("the model loader sent bytes after the end");
    if (partial_bytes_ > 0 || bytes.size() < sizeof partial_) {
      const std::size_t take = std::min(bytes.size(), sizeof partial_ - partial_bytes_);
      std::memcpy(partial_ + partial_bytes_, bytes.data(), take);
      partial_bytes_ += take;
      bytes = bytes.subspan(take);
      if (partial_bytes_ < sizeof partial_) return;
      triangles_.push_back(triangle_at(partial_));
      partial_bytes_ = 0;
      continue;
    }
    triangles_.push_back(triangle_at(bytes.data()));
    bytes = bytes.subspan(sizeof partial_);
  }
}

std::vector<Triangle> MeshStreamReader::finish() {
  // A triangle cut short never reaches triangles_, so the size comparison catches it too. The
  // vector is moved out, so this is for one call at the end.
  if (header_bytes_ < sizeof header_ || triangles_.size() != count_)
    throw Error("the model loader's stream ended early");
  return std::move(triangles_);
}

std::string mesh_stream_header(std::uint64_t count) {
  std::string out(mesh_stream_magic);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>(count >> (8 * i) & 0xff));
  return out;
}

void append_triangle(std::string& out, const Triangle& t) {
  for (const Vertex& v : {t.a, t.b, t.c}) {
    append_float(out, v.x);
    append_float(out, v.y);
    append_float(out, v.z);
  }
}

std::vector<Triangle> load_model(const std::string& path) {
  // The file is looked at here first, so that the common faults read as they do for images.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw Error("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw Error("cannot read " + path + ": not a regular file");
  // Exactly 2 GiB still passes.
  if (static_cast<std::uint64_t>(info.st_size) > max_model_file_bytes)
    throw Error(path + ": a model file over 2 GiB");
  if (::access(path.c_str(), R_OK) != 0)
    throw Error("cannot read " + path + ": " + std::strerror(errno));

  const std::string loader = loader_path();
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the loader, which holds only the copies that
  // dup2 makes as descriptors 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  Descriptor out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  Descriptor err_read{err_pipe[0]}, err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked mask and ignored signals would otherwise be inherited across exec; the loader starts
  // with nothing blocked and default actions.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string argument0 = loader, argument1 = path;
  char* argv[] = {argument0.data(), argument1.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = ::posix_spawn(&pid, loader.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0)
    throw Error("cannot start the model loader: " + std::string(std::strerror(spawned)));
  ::close(out_write.fd);
  // The parent's copies of the write ends have to go before the loop: while one is open, its pipe
  // never reports end of file and the loop would not finish.
  out_write.fd = -1;
  ::close(err_write.fd);
  err_write.fd = -1;

  // Both pipes are drained together, so that neither can fill and stall the loader; a stream
  // that breaks its form stops the loader at once.
  MeshStreamReader reader;
  std::string errors;
  std::string stream_fault;
  std::array<std::uint8_t, 1 << 16> buffer;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll skips a negative descriptor and reports no events for it, so a finished pipe drops out
    // while the other is still served.
    pollfd fds[2] = {{out_open ? out_read.fd : -1, POLLIN, 0},
                     {err_open ? err_read.fd : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, because bytes may still be in the pipe; the end is taken
      // only from a read that returns 0 or fails.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      if (i == 1) {
        // Past this size the text is still read but discarded, so the pipe keeps emptying.
        if (errors.size() < 4096) errors.append(reinterpret_cast<const char*>(buffer.data()), got);
        continue;
      }
      if (!stream_fault.empty()) continue;
      try {
        reader.feed({buffer.data(), static_cast<std::size_t>(got)});
      } catch (const Error& fault) {
        stream_fault = fault.what();
        ::kill(pid, SIGKILL);
      } catch (const std::bad_alloc&) {
        ::kill(pid, SIGKILL);
        throw;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Comes before the signal test because a stream fault makes this function kill the loader
  // itself, which would otherwise be reported as a crash.
  if (!stream_fault.empty()) throw Error(path + ": " + stream_fault);
  if (WIFSIGNALED(status)) {
    throw Error(path + ": the model loader crashed (" + signal_name(WTERMSIG(status)) +
                ") on this file");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Keeps the first line only; without a newline, find gives npos and substr takes the whole
    // text.
    std::string reason = errors.substr(0, errors.find('\n'));
    if (reason.empty()) reason = "the model loader failed";
    throw Error(path + ": " + reason);
  }
  std::vector<Triangle> triangles;
  try {
    triangles = reader.finish();
  } catch (const Error& fault) {
    throw Error(path + ": " + fault.what());
  }
  if (triangles.empty()) throw Error(path + ": a model with no triangles");
  return triangles;
}

bool is_model_path(std::string_view path) {
  static constexpr std::string_view extensions[] = {
      ".stl",     ".obj", ".ply", ".gltf",    ".glb",  ".off", ".3mf", ".fbx",   ".dae",
      ".3ds",     ".x",   ".lwo", ".lws",     ".ms3d", ".ac",  ".ase", ".blend", ".x3d",
      ".smd",     ".md2", ".md3", ".md5mesh", ".dxf",  ".ifc", ".amf", ".nff",   ".irr",
      ".irrmesh", ".cob", ".q3o", ".q3s",     ".b3d",  ".ogex"};
  const std::size_t dot = path.rfind('.');
  // The last dot must belong to the file name: in "models.v2/part" a slash follows it, so the
  // answer is false.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(extensions), std::end(extensions), extension) != std::end(extensions);
}

}  // namespace rdot
