// Child processes for the tests that run the programs: rdot_gen or rdot_render with its standard
// streams set up as a test needs them, a private X server, and the X tools that drive the window.
//
// Every object here owns what it started: a Child or an XServer that goes out of scope kills its
// process by pid (never by name) and reaps it, closes its descriptors and removes its files, so a
// failed assertion leaves nothing behind. Every wait is bounded.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images.h"
#include "scratch_directory.h"
#include "skip.h"
#include "terminal.h"

namespace rdot::testing {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// What a standard stream of the child is connected to.
enum class Stream {
  dev_null,      // /dev/null: not redirected
  pipe,          // a pipe to or from the test
  socket,        // output only: a socket to the test, as a service manager's log is
  file,          // a regular file in the scratch directory
  pty,           // the child's controlling pseudo-terminal
  dev_full,      // /dev/full: every write fails with ENOSPC; a character device, so not redirected
  closed_pipe,   // output only: a pipe whose reader is gone before the child starts
  stalled_pipe,  // output only: a pipe whose reader the test holds open and never reads
  closed,        // no descriptor at all
};

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  Stream input = Stream::dev_null;
  Stream output = Stream::pipe;
  std::string input_bytes;  // the content of the input file for Stream::file
  // The X display (":N"): sets DISPLAY and SDL_VIDEODRIVER=x11. Without it DISPLAY,
  // WAYLAND_DISPLAY, SDL_VIDEODRIVER and XDG_RUNTIME_DIR are all removed from the child's
  // environment.
  std::optional<std::string> display;
  // Variables to set on top of the test's own environment (NO87 is removed unless set here).
  std::vector<std::pair<std::string, std::string>> environment;
  // Resource limits for the child, each a setrlimit resource (RLIMIT_AS, RLIMIT_NPROC, ...) with
  // its soft and hard value, set after the switch to the unprivileged user.
  std::vector<std::pair<int, unsigned long>> limits = {};
  // The child runs as an unprivileged user and group of its own, which no account and no other
  // test process has: the test must run as root.
  bool unprivileged = false;
  // Signals the child starts with ignored (SIGXFSZ, so that a write past RLIMIT_FSIZE fails with
  // EFBIG instead of killing it).
  std::vector<int> ignored_signals = {};
};

// One child process. Standard error always goes to a file, shown by errors() for diagnostics.
class Child {
 public:
  Child(const Launch& launch, const ScratchDirectory& scratch);
  ~Child();  // SIGKILL and reap when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running();

  // "exit N", "signal N" or "running" when it has not ended within the bound.
  std::string wait_exit(Duration bound);
  // Peak resident memory in kB (from wait4), known once the child has ended.
  long max_resident_kb() const { return max_resident_kb_; }

  // Everything read so far from the output pipe or the pty (pumped by every call here).
  const std::string& output();
  // Waits until output() contains text; false at the bound.
  bool wait_for_output(std::string_view text, Duration bound);
  // Content of the output file for Stream::file.
  std::string output_file() const;
  std::string errors() const;

  // The input pipe's write end, and the pty's keyboard side.
  void write_input(std::string_view bytes);
  void close_input();
  void type_on_terminal(std::string_view bytes);
  // The test's end of an output pipe.
  void close_output_reader();
  // Closes the pty's master side: the terminal hangs up.
  void hang_up_terminal();

  // The pty's settings as tcgetattr sees them; nothing when there is no pty.
  std::optional<termios> terminal_settings() const;
  // True when the pty holds input that nobody has read.
  bool terminal_has_unread_input() const;

 private:
  void pump();

  pid_t pid_ = -1;
  int input_fd_ = -1;    // write end of the input pipe
  int output_fd_ = -1;   // read end of the output pipe
  int stalled_fd_ = -1;  // read end of a stalled pipe
  int master_fd_ = -1;
  int slave_fd_ = -1;  // kept open so the pty outlives the child and can be inspected
  std::filesystem::path input_path_;
  std::filesystem::path output_path_;
  std::filesystem::path errors_path_;
  std::string output_;
  std::optional<std::string> ended_;
  long max_resident_kb_ = 0;
};

// The same launch with standard output redirected to a regular file on a file system that is
// already full (a 4 kB tmpfs in a mount namespace of the child's own, gone when it ends). The
// program keeps its pid.
Launch on_full_disk(Launch launch, const ScratchDirectory& scratch);
// Why on_full_disk cannot work here, or nothing when it can: it needs root, and a mount of the
// scratch directory's file system that it can keep to itself (not so in a chroot whose root is no
// mount point). Tried once.
const std::optional<std::string>& missing_full_disk();

// A launch of one of the programs with the given streams, on the given X display or with none,
// and with the suppressions of the system libraries' leaks added to LSAN_OPTIONS for a sanitized
// build.
Launch program_launch(std::string program, Stream input, Stream output,
                      std::optional<std::string> display = std::nullopt);

// What a program run to its end with run_to_end left: its exit status and both outputs.
struct ChildResult {
  int exit_status = -1;  // -1 when it did not exit normally within the bound
  std::string out;
  std::string err;
};

// Runs a program with arguments in the scratch directory, standard input /dev/null, standard
// output as given (a file, a pipe or the pty), and waits up to the bound for its end.
ChildResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                       const ScratchDirectory& scratch, Stream output = Stream::file,
                       Duration bound = 60s);
// The same for a launch of one's own (limits, another user, the streams it names).
ChildResult run_to_end(const Launch& launch, const ScratchDirectory& scratch, Duration bound = 60s);

// True while the process sleeps in a poll with a time limit, as /proc/PID/syscall shows it: what a
// window host's wait for input does (SDL's wait for a window event; the wait on redirected input
// and the window together). The drawing's pacing sleeps and the X library's waits for a reply
// (which have no limit) are not that.
bool waits_for_input(pid_t pid);
// Polls waits_for_input every 5 ms; false at the bound or when the process is gone.
bool wait_until_waiting_for_input(pid_t pid, Duration bound);

// A private X server (tools/xvfb) on a display of its own, stopped by pid at the end of its scope.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // Runs an X tool (xdotool, xset, import) on this display; its standard output, or nothing when
  // it failed or ran longer than the bound.
  std::optional<std::string> tool(const std::vector<std::string>& argv, Duration bound = 10s) const;

  // Polls `xdotool search --onlyvisible --pid` every 50 ms; the window id or "" at the bound.
  std::string find_window(pid_t pid, Duration bound = 10s) const;
  // Moves the window to the corner, puts the pointer over it and gives it the focus.
  bool focus(const std::string& window) const;
  bool key(const std::vector<std::string>& names) const;
  // What the window shows now (ShownStage::other when it cannot be captured).
  ShownStage shown_stage(const std::string& window) const;
  bool shows_markers(const std::string& window) const {
    return shown_stage(window) == ShownStage::finished;
  }
  // Captures the window every 50 ms until it shows the stage; false at the bound.
  bool wait_for_stage(const std::string& window, ShownStage stage, Duration bound) const;
  // True when no window of that name is left.
  bool no_window_named(const std::string& name) const;

 private:
  ScratchDirectory scratch_;
  std::optional<Child> server_;
  std::string display_;
};

}  // namespace rdot::testing
