/*
 * Runs a program as a real child process with chosen standard streams, and lets a test feed it,
 * watch its output and learn how it ended. The constructor prepares files, pipes or a
 * pseudo-terminal, forks and executes; from then on the parent polls, with pump moving whatever
 * the child has written into one growing string. Output is read only inside such calls, so a child
 * that fills its pipe stands still until the next one. XServer builds on this: it starts a virtual
 * X server and runs the X command line tools as further children, to find windows, send keys and
 * inspect pixels.
 */
#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace rdot::testing {
namespace {

// A file that is missing or cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resetting to -1 makes a second close harmless, so the destructor can close descriptors that were
// closed early or never opened.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The test's environment without the variables a child's display and NO87 depend on.
std::vector<std::string> child_environment(const Launch& launch) {
  std::vector<std::string> names{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "NO87"};
  // Variables the launch sets itself are removed first, since appending them to the inherited ones
  // would leave two entries of the same name.
  for (const auto& [name, value] : launch.environment)
    names.push_back(name);
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool removed = false;
    for (const std::string& gone : names)
      removed = removed || name == gone;
    if (!removed) result.emplace_back(text);
  }
  if (launch.display) {
    result.push_back("DISPLAY=" + *launch.display);
    result.push_back("SDL_VIDEODRIVER=x11");
  }
  for (const auto& [name, value] : launch.environment)
    result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// null at the end is the terminator execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// In the forked child, before exec (async-signal-safe calls only): the parent's death kills it,
// signals start from their defaults, and descriptors 0 to 3 become the given ones (-1: closed).
void become_child(pid_t parent, const int (&streams)[3], int fd3 = -1) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal would ever come; a changed parent
  // process ID reveals that.
  if (::getppid() != parent) ::_exit(126);
  // A blocked signal mask and ignored signals both survive exec, so they are reset here. The
  // SIGPIPE that the parent ignores is one of them.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTTOU, SIGTTIN}) {
    ::signal(signal, SIG_DFL);
  }
  // Moved out of the way first, so that no source is overwritten by an earlier dup2.
  int high[4];
  for (int i = 0; i < 3; ++i)
    high[i] = streams[i] >= 0 ? ::fcntl(streams[i], F_DUPFD, 10) : -1;
  high[3] = fd3 >= 0 ? ::fcntl(fd3, F_DUPFD, 10) : -1;
  // dup2 clears close-on-exec, so these descriptors survive exec although the pipes were opened
  // with O_CLOEXEC. The close_range after the loop removes the temporary copies and everything
  // else inherited.
  for (int i = 0; i < 4; ++i) {
    if (high[i] >= 0) {
      ::dup2(high[i], i);
    } else {
      ::close(i);
    }
  }
  ::close_range(4, ~0U, 0);
}

// Pipes and terminals are handled by the caller. Other kinds without a file behind them give -1,
// which become_child turns into a closed descriptor.
int open_for_child(Stream stream, bool output, const std::string& path) {
  switch (stream) {
    case Stream::dev_null:
      return ::open("/dev/null", output ? O_WRONLY : O_RDONLY);
    case Stream::dev_full:
      return ::open("/dev/full", O_WRONLY);
    case Stream::file:
      return output ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                    : ::open(path.c_str(), O_RDONLY);
    default:
      return -1;
  }
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // mkdtemp overwrites the X characters in place, so this string holds the real directory name
  // afterwards.
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "rdot_program.XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The overload with an error code does not throw on a failed removal, which would be fatal in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(const Launch& launch, const ScratchDirectory& scratch) {
  // The test writes to pipes whose reader may be gone; the child gets SIGPIPE back by default.
  ::signal(SIGPIPE, SIG_IGN);
  // Children may share one scratch directory: the counter separates those of one test process, the
  // process ID those of different ones.
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(::getpid()) + "." + std::to_string(counter++);
  errors_path_ = scratch.path() / ("stderr." + tag);
  if (launch.input == Stream::file) {
    input_path_ = scratch.path() / ("stdin." + tag);
    // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
    // before the child opens it.
    std::ofstream(input_path_, std::ios::binary) << launch.input_bytes;
  }
  const std::string input_path = input_path_.string();
  if (launch.output == Stream::file) output_path_ = scratch.path() / ("stdout." + tag);

  // One terminal serves both directions when both ask for it. The parent keeps the slave side open
  // as well, so the settings can still be read after the child has ended.
  if (launch.input == Stream::pty || launch.output == Stream::pty) {
    if (::openpty(&master_fd_, &slave_fd_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    // Without the "\n" to "\r\n" translation the master reads exactly the bytes the child wrote.
    termios settings{};
    ::tcgetattr(slave_fd_, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    ::tcsetattr(slave_fd_, TCSANOW, &settings);
    ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_fd_, F_SETFL, O_NONBLOCK);
  }
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (launch.input == Stream::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  if ((launch.output == Stream::pipe || launch.output == Stream::closed_pipe) &&
      ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
  }

  // Everything the child needs is built before the fork, because allocating memory between fork
  // and exec is not async-signal-safe.
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> environment = child_environment(launch);
  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> environment_pointers = pointers(environment);
  const std::string output_path = output_path_.string();
  const std::string errors_path = errors_path_.string();
  const std::string directory = scratch.path().string();
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    // Only a session leader can take a controlling terminal, so this must follow setsid. It ties
    // Ctrl+C and a hang-up on this terminal to the child.
    if (slave_fd_ >= 0) ::ioctl(slave_fd_, TIOCSCTTY, 0);
    int streams[3];
    streams[0] = launch.input == Stream::pipe  ? in_pipe[0]
                 : launch.input == Stream::pty ? slave_fd_
                                               : open_for_child(launch.input, false, input_path);
    streams[1] = launch.output == Stream::pipe || launch.output == Stream::closed_pipe ? out_pipe[1]
                 : launch.output == Stream::pty                                        ? slave_fd_
                                                : open_for_child(launch.output, true, output_path);
    streams[2] = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    become_child(parent, streams);
    // The exit codes tell failures before the program starts apart: 126 for a lost parent, 125 for
    // this step and 127 for a failed exec. A relative program path is resolved from the scratch
    // directory.
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    ::execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);

  // The parent must give up the child's ends: holding the write end of the output pipe would keep
  // end of file from ever being seen.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  if (launch.output == Stream::closed_pipe) close_fd(output_fd_);
  if (output_fd_ >= 0) ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // Once the child has been reaped its process ID may belong to another process, so only an
  // unreaped one is killed.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(input_fd_);
  close_fd(output_fd_);
  close_fd(master_fd_);
  close_fd(slave_fd_);
  std::error_code ignored;
  std::filesystem::remove(errors_path_, ignored);
  if (!output_path_.empty()) std::filesystem::remove(output_path_, ignored);
  if (!input_path_.empty()) std::filesystem::remove(input_path_, ignored);
}

// Takes all that is available now without blocking. With the terminal as input and a pipe as
// output both descriptors are open, and the terminal's echo lands in the same string.
void Child::pump() {
  char buffer[65536];
  for (int* fd : {&output_fd_, &master_fd_}) {
    while (*fd >= 0) {
      const ssize_t got = ::read(*fd, buffer, sizeof buffer);
      if (got > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 && fd == &output_fd_) close_fd(*fd);  // every writer is gone
      break;
    }
  }
}

// Returns "exit N", "signal N", "running" at the bound or "not started". Reaching the bound does
// not kill the child, and the final status is kept because a process can be reaped only once.
std::string Child::wait_exit(Duration bound) {
  if (ended_) return *ended_;
  if (pid_ <= 0) return "not started";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    pump();
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      // Collects what the child wrote between the pump above and its end.
      pump();
      max_resident_kb_ = usage.ru_maxrss;
      ended_ = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
      return *ended_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return "running";
    std::this_thread::sleep_for(10ms);
  }
}

// A zero bound still makes one full check, so this call may itself reap the child and record its
// status.
bool Child::running() {
  return wait_exit(Duration::zero()) == "running";
}

const std::string& Child::output() {
  pump();
  return output_;
}

// Searches everything received since the start, so text that arrived earlier matches at once. A
// child that ends without writing the text is still waited for until the bound.
bool Child::wait_for_output(std::string_view text, Duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string Child::output_file() const {
  return read_file(output_path_);
}

std::string Child::errors() const {
  return read_file(errors_path_);
}

// A pipe may take only part of the bytes, so the loop drops what was written and goes on. Without
// an open input pipe the call does nothing.
void Child::write_input(std::string_view bytes) {
  while (input_fd_ >= 0 && !bytes.empty()) {
    const ssize_t put = ::write(input_fd_, bytes.data(), bytes.size());
    if (put <= 0) {
      ADD_FAILURE() << "writing the child's input: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void Child::close_input() {
  close_fd(input_fd_);
}

// The bytes pass through the terminal's line discipline, so "\x03" raises SIGINT unless the child
// has turned signal keys off.
void Child::type_on_terminal(std::string_view bytes) {
  if (master_fd_ < 0 ||
      ::write(master_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "typing on the terminal failed";
  }
}

void Child::close_output_reader() {
  close_fd(output_fd_);
}

// Closing the master side hangs the terminal up: the kernel sends SIGHUP to the session leader,
// and reads on the slave side stop waiting.
void Child::hang_up_terminal() {
  close_fd(master_fd_);
}

std::optional<termios> Child::terminal_settings() const {
  termios settings{};
  if (slave_fd_ < 0 || ::tcgetattr(slave_fd_, &settings) != 0) return std::nullopt;
  return settings;
}

bool Child::terminal_has_unread_input() const {
  // In canonical mode a partial line is not readable yet: look with the line discipline off.
  const std::optional<termios> saved = terminal_settings();
  if (!saved) return false;
  termios look = *saved;
  look.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With both values zero the read returns at once, even when nothing is there. A byte it does
  // find is consumed.
  look.c_cc[VMIN] = 0;
  look.c_cc[VTIME] = 0;
  ::tcsetattr(slave_fd_, TCSANOW, &look);
  char byte = 0;
  const bool unread = ::read(slave_fd_, &byte, 1) == 1;
  ::tcsetattr(slave_fd_, TCSANOW, &*saved);
  return unread;
}

Launch on_full_disk(Launch launch, const ScratchDirectory& scratch) {
  const std::filesystem::path mount_point = scratch.path() / "full_disk";
  std::filesystem::create_directory(mount_point);
  // The shell receives the mount point as $0 and the original command as $@. Exit code 90 means
  // the mount failed, 91 that the disk still took a byte after being filled. The mount lives in a
  // private namespace, and exec keeps the process ID, so Child watches the program itself.
  std::vector<std::string> argv{
      "/usr/bin/unshare",
      "--mount",
      "/bin/sh",
      "-c",
      "mount -t tmpfs -o size=4k tmpfs \"$0\" || exit 90; cat /dev/zero >\"$0/filler\" 2>/dev/null;"
      " printf x >>\"$0/filler\" 2>/dev/null && exit 91; exec \"$@\" >\"$0/out\"",
      mount_point.string()};
  argv.insert(argv.end(), launch.argv.begin(), launch.argv.end());
  launch.argv = argv;
  // The shell redirects the program's output to the full disk itself, so the launch's own output
  // kind is replaced.
  launch.output = Stream::dev_null;
  return launch;
}

Launch rdot_gen_launch(Stream input, Stream output, std::optional<std::string> display) {
  const char* own = std::getenv("LSAN_OPTIONS");
  Launch launch;
  launch.argv = {RDOT_GEN_PATH};
  // Setting the variable here removes the inherited one from the child, so the caller's own
  // options are joined on after a colon.
  launch.environment = {{"LSAN_OPTIONS", std::string("suppressions=") + RDOT_LSAN_SUPPRESSIONS +
                                             (own != nullptr ? ":" : "") +
                                             (own != nullptr ? own : "")}};
  launch.input = input;
  launch.output = output;
  launch.display = std::move(display);
  return launch;
}

// Compares field by field, because padding bytes in the structure could differ between equal
// settings.
bool same_terminal_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

XServer::XServer() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  const std::string log = (scratch_.path() / "xvfb.log").string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Xvfb writes its display number to descriptor 3 once it accepts connections.
    const int streams[3] = {::open("/dev/null", O_RDONLY), ::open("/dev/null", O_WRONLY),
                            ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    become_child(parent, streams, ready[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The number may arrive in pieces and is complete only at its line feed. The short poll lets the
  // deadline be checked, and since the parent closed its write end, a server that dies early shows
  // up as end of file.
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd wanted{ready[0], POLLIN, 0};
    if (::poll(&wanted, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    ADD_FAILURE() << "Xvfb did not start: " << read_file(log);
    return;
  }
  // The line "7\n" becomes the display name ":7".
  display_ = ':' + number.substr(0, number.find('\n'));
  // A key press is one key.
  if (!tool({"xset", "r", "off"})) ADD_FAILURE() << "xset r off failed";
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Asks politely first and kills only after five seconds; either way the process is reaped.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Gives the tool's standard output, or nothing when it fails or overruns the bound, in which case
// the child's destructor kills it. Success with empty output is still a value, so callers can test
// it as a yes or no.
std::optional<std::string> XServer::tool(const std::vector<std::string>& argv,
                                         Duration bound) const {
  std::vector<std::string> command = argv;
  // execve takes a path: the X tools live in /usr/bin.
  if (command[0].find('/') == std::string::npos) command[0] = "/usr/bin/" + command[0];
  Child child({command, Stream::dev_null, Stream::pipe, "", display_, {}}, scratch_);
  if (child.wait_exit(bound) != "exit 0") return std::nullopt;
  return child.output();
}

std::string XServer::find_window(pid_t pid, Duration bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Tries at least once, then repeats because the window may appear late. When several windows
  // match, the first one listed is taken.
  do {
    const auto found = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (found && !found->empty()) return found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

bool XServer::focus(const std::string& window) const {
  // Keys go to the window under the pointer when no window manager runs.
  return tool({"xdotool", "windowmove", window, "0", "0"}) &&
         tool({"xdotool", "mousemove", "100", "100"}) &&
         tool({"xdotool", "windowfocus", "--sync", window});
}

bool XServer::key(const std::vector<std::string>& names) const {
  std::vector<std::string> command{"xdotool", "key"};
  command.insert(command.end(), names.begin(), names.end());
  return tool(command).has_value();
}

bool XServer::shows_markers(const std::string& window) const {
  const auto shot = tool({"import", "-window", window, "-depth", "8", "ppm:-"});
  if (!shot) return false;
  std::istringstream header(*shot);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  header >> magic >> width >> height >> maximum;
  // One whitespace byte separates the header from the pixels. After a failed parse tellg gives -1,
  // and the checks below reject the picture.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0 ||
      shot->size() < start + static_cast<std::size_t>(width) * height * 3) {
    return false;
  }
  // The 4:3 picture inside the window, as the host letterboxes it.
  int picture_width = width;
  int picture_height = height;
  // A 1280 x 1024 window is too tall for 4:3, so the picture becomes 1280 x 960 with 32 rows of
  // border above it.
  if (width * 3 > height * 4) {
    picture_width = height * 4 / 3;
  } else {
    picture_height = width * 3 / 4;
  }
  const int left = (width - picture_width) / 2;
  const int top = (height - picture_height) / 2;
  // Any lit pixel in the 8 x 8 cell of text row 1, column `column`, sampled at pixel centres.
  const auto cell_drawn = [&](int column) {
    for (int y = 0; y < 8; ++y) {
      for (int x = (column - 1) * 8; x < column * 8; ++x) {
        // In that window the first pixel of column 15, x = 112, is sampled at 112.5 * 1280 / 320 =
        // 450.
        const int wx = left + static_cast<int>((x + 0.5) * picture_width / 320);
        const int wy = top + static_cast<int>((y + 0.5) * picture_height / 200);
        const std::size_t at = start + (static_cast<std::size_t>(wy) * width + wx) * 3;
        if ((*shot)[at] != 0 || (*shot)[at + 1] != 0 || (*shot)[at + 2] != 0) return true;
      }
    }
    return false;
  };
  // The three cells between the markers must be dark, so a screen filled with a pattern does not
  // pass.
  return cell_drawn(15) && cell_drawn(19) && !cell_drawn(16) && !cell_drawn(17) && !cell_drawn(18);
}

bool XServer::no_window_named(const std::string& name) const {
  const auto tree = tool({"xwininfo", "-root", "-tree"});
  // A failed tool counts as false, so an unreadable window tree is not taken for a missing window.
  // The quotes keep a longer name that contains this one from matching.
  return tree && tree->find("\"" + name + "\"") == std::string::npos;
}

}  // namespace rdot::testing
