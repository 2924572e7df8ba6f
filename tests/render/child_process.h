// Runs a program as a child process with its standard output and error captured, and a scratch
// directory per test, for the tests of the rdot_render binary.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rdot::testing {

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the child's standard output goes: a file, a pipe, or a pseudo-terminal. Whatever
// arrives there ends up in ChildResult::out.
enum class Output { file, pipe, pty };

// Everything that can be read from fd until its writers are gone.
inline std::string drain(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;  // a pty's master reads EIO once the child's side is closed
    }
  }
}

// Runs program with args, standard input from /dev/null; its output is captured in files in
// scratch, which are removed afterwards (or read from a pipe or a pty, as output says).
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& scratch, Output output = Output::file) {
  // Named by this process, so that test processes run in parallel do not share the files.
  const std::string tag = "child." + std::to_string(getpid());
  const std::string out_path = (scratch / (tag + ".stdout")).string();
  const std::string err_path = (scratch / (tag + ".stderr")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int ends[2] = {-1, -1};  // the test's end and the child's end of a pipe or pty
  if (output == Output::pipe) {
    if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
  } else if (output == Output::pty) {
    if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "no pty";
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  }
  if (output == Output::file) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  ChildResult result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != Output::file) ::close(ends[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    if (output != Output::file) ::close(ends[0]);
    return result;
  }
  if (output != Output::file) {
    result.out = drain(ends[0]);
    ::close(ends[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (output == Output::file) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

// A fresh empty directory for one test, removed at its end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "rdot_render.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // The names of the entries in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace rdot::testing
