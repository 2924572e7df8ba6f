/*
 * Reads and writes videos by running a separate helper program and talking to it over pipes. For
 * writing, raw RGB frames go to the helper's standard input while descriptor 3 gives it the
 * pending output file, which is committed only after the helper has ended well. For reading, the
 * helper's standard output brings a header line and then tagged records, taken one per call. Both
 * directions start the process through one function and reap it through another, and a process id
 * of -1 marks a helper that is already reaped, so it is neither signalled nor waited for again.
 */
#include "platform/video_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "platform/pending_file.h"

extern char** environ;

namespace rdot {
namespace {

// Starts the helper with the given arguments; its standard input and output are pipes (either
// may be left out), descriptor 3 is extra_fd when >= 0. Returns the process id, or -1.
int start_helper(const std::vector<std::string>& args, int* to_child, int* from_child, int extra_fd,
                 std::string& error) {
  const std::string helper = video_helper_path();
  if (access(helper.c_str(), X_OK) != 0) {
    error = "the video helper " + helper + " is not there: videos cannot be read or written";
    return -1;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the child. If the helper inherited in[1], its own
  // input would never reach end of file.
  if ((to_child != nullptr && pipe2(in, O_CLOEXEC) != 0) ||
      (from_child != nullptr && pipe2(out, O_CLOEXEC) != 0)) {
    error = std::string("cannot start the video helper: ") + std::strerror(errno);
    return -1;
  }
  // Every descriptor the child's 0, 1 and 3 come from, moved above them, so that no dup2 there
  // overwrites one still to be read.
  const auto lift = [](int& fd) {
    // Descriptors above 3 cannot collide with the targets. If the parent runs with standard input
    // closed, pipe2 may return 0, which moves to 10 or higher.
    if (fd < 0 || fd > 3) return;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    fd = high;
  };
  for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
    lift(*fd);
  int lifted_extra = -1;
  // Copied even when it is above 3, so source and target always differ. A real dup2 leaves the
  // target without close-on-exec, and so 3 stays open in the helper.
  if (extra_fd >= 0) lifted_extra = fcntl(extra_fd, F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (lifted_extra >= 0) posix_spawn_file_actions_adddup2(&actions, lifted_extra, 3);
  if (to_child != nullptr) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (from_child != nullptr) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(helper.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (lifted_extra >= 0) close(lifted_extra);
  // The child's ends must not stay open here: with out[1] still held, read_all would never see end
  // of file.
  if (to_child != nullptr) close(in[0]);
  if (from_child != nullptr) close(out[1]);
  if (started != 0) {
    if (to_child != nullptr) close(in[1]);
    if (from_child != nullptr) close(out[0]);
    // posix_spawn returns its error number instead of setting errno.
    error = std::string("cannot start the video helper: ") + std::strerror(started);
    return -1;
  }
  if (to_child != nullptr) *to_child = in[1];
  if (from_child != nullptr) *from_child = out[0];
  return pid;
}

// Waits for the helper; "" when it ended well, else its message (or how it ended).
std::string wait_helper(int pid, const std::string& message) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A zero exit status wins over any message, so text printed by a successful helper is not an
  // error.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (!message.empty()) return message;
  if (WIFSIGNALED(status))
    return "the video helper ended by signal " + std::to_string(WTERMSIG(status));
  return "the video helper failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Reads to end of file and returns only the last line, without its line end: "a\nb\n" gives "b".
std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  const std::size_t newline = text.find_last_of('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// A pipe may take fewer bytes than offered, so the rest is offered again. False means the write
// failed, for instance with EPIPE once the reader has gone.
bool write_all_bytes(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Encodes frames through the helper. The calls run add for each frame, then finish; an object
// destroyed before finish ends the helper and commits nothing.
class VideoWriter final : public AnimationWriter {
 public:
  VideoWriter(const std::string& path, const AnimationSettings& settings)
      : file_(path, {.inputs = settings.inputs}), settings_(settings) {
    std::vector<std::string> args = {"encode",
                                     path,
                                     settings.container,
                                     std::to_string(settings.width),
                                     std::to_string(settings.height),
                                     std::to_string(settings.fps),
                                     std::to_string(settings.quality.value_or(-1)),
                                     path == "-" ? "stream" : "file"};
    // The child may ignore SIGPIPE's default; our own writes to it must not kill us.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    pid_ = start_helper(args, &to_, &from_, file_.descriptor(), error);
    if (pid_ < 0) file_.fail(error);
  }
  ~VideoWriter() override {
    if (pid_ > 0) {
      if (to_ >= 0) close(to_);
      kill(pid_, SIGTERM);
      wait_helper(pid_, "");
      if (from_ >= 0) close(from_);
    }
  }

  void add(const ImageView& frame) override {
    if (pid_ <= 0) file_.fail("the video helper has ended");
    const std::uint8_t* rgb = rgb_pixels(frame, rgb_);
    // Three bytes per pixel with no padding between rows: a 640 x 480 frame is 921,600 bytes.
    if (!write_all_bytes(to_, rgb, static_cast<std::size_t>(frame.width) * frame.height * 3)) {
      close(to_);
      to_ = -1;
      // The helper's own message or exit status explains more than the failed write, so it is
      // reported first; the general text below serves when the helper ended with status 0.
      end_helper();
      file_.fail("the video helper stopped taking frames");
    }
  }

  void finish() override {
    if (pid_ > 0) {
      // Closing the pipe gives the helper its end of input. Without it, end_helper would wait for
      // output that never ends.
      close(to_);
      to_ = -1;
      end_helper();
    }
    file_.commit();
  }

 private:
  void end_helper() {
    // Drained before the wait, since a helper blocked on a full pipe would never exit.
    const std::string message = read_all(from_);
    close(from_);
    from_ = -1;
    const std::string outcome = wait_helper(pid_, message);
    // Cleared before a failure is reported, so the destructor cannot signal a process id that is
    // already reaped.
    pid_ = -1;
    if (!outcome.empty()) file_.fail(outcome);
  }

  PendingFile file_;
  AnimationSettings settings_;
  int pid_ = -1, to_ = -1, from_ = -1;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace

// A non-empty RDOT_VIDEO_HELPER takes precedence; otherwise the helper is looked for in the
// directory of the running executable.
std::string video_helper_path() {
  if (const char* set = std::getenv("RDOT_VIDEO_HELPER"); set != nullptr && *set != '\0')
    return set;
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path() / "rdot_stereogram-video").string();
}

std::unique_ptr<AnimationWriter> open_video_animation(const std::string& path,
                                                      const AnimationSettings& settings) {
  return std::make_unique<VideoWriter>(path, settings);
}

VideoFrames::VideoFrames(const std::string& path) : path_(path) {
  int from = -1;
  std::string error;
  pid_ = start_helper({"decode", path}, nullptr, &from, -1, error);
  if (pid_ < 0) throw Error(error);
  from_ = fdopen(from, "rb");
  char line[256];
  // No destructor runs for an object that was never made: the helper is ended here.
  if (from_ == nullptr || std::fgets(line, sizeof line, from_) == nullptr) {
    const std::string outcome = finish_helper();
    throw Error(outcome.empty() ? path + ": the video helper sent nothing" : outcome);
  }
  if (line[0] == 'E') {
    std::string message(line + 2);
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    finish_helper();
    throw Error(message);
  }
  // For example "V 640 480 25 100" sets width 640, height 480, 25 frames per second and 100
  // frames. All four fields must parse.
  if (std::sscanf(line, "V %d %d %lf %d", &width_, &height_, &fps_, &frames_) != 4) {
    finish_helper();
    throw Error(path + ": the video helper's header is not understood");
  }
}

VideoFrames::~VideoFrames() {
  if (pid_ > 0) {
    // A helper stopped midway is told to end, so that closing the reader does not wait for the
    // rest of the video.
    kill(pid_, SIGTERM);
    finish_helper();
  }
}

std::string VideoFrames::finish_helper() {
  std::string rest;
  if (from_ != nullptr) {
    // Closed before the wait: a helper blocked on a full pipe then gets a write error instead of
    // holding up waitpid. The null pointer also makes later calls of next return false.
    std::fclose(from_);
    from_ = nullptr;
  }
  const std::string outcome = wait_helper(pid_, rest);
  pid_ = -1;
  return outcome;
}

// Each record opens with one byte: F for a frame, E for an error message, Z for the regular end.
// Anything else, end of file included, counts as a premature end.
bool VideoFrames::next(std::vector<std::uint16_t>& luma) {
  if (from_ == nullptr) return false;
  std::string error;
  const int kind = std::fgetc(from_);
  if (kind == 'F') {
    // The samples are 16 bits each, read in the machine's own byte order. The caller's vector is
    // reused, so frames of equal size need no new allocation.
    luma.resize(static_cast<std::size_t>(width_) * height_);
    if (std::fread(luma.data(), 2, luma.size(), from_) == luma.size()) {
      ++read_;
      return true;
    }
    error = path_ + ": frame " + std::to_string(read_ + 1) + " is cut short";
  } else if (kind == 'E') {
    char line[512] = {};
    if (std::fgets(line, sizeof line, from_) == nullptr) line[0] = '\0';
    std::string message(line[0] == ' ' ? line + 1 : line);
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    error = message;
  } else if (kind != 'Z') {
    error = path_ + ": the video helper ended before frame " + std::to_string(read_ + 1);
  }
  const std::string outcome = finish_helper();
  // Even after Z a bad exit status is an error, but a more specific message found above is kept.
  if (error.empty() && !outcome.empty()) error = path_ + ": " + outcome;
  if (!error.empty()) throw Error(error);
  return false;
}

}  // namespace rdot
