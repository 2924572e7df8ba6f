/*
 * Starts programs as child processes for the tests, with the standard streams that a Launch asks
 * for, and follows them to their end. The constructor of Child prepares files, descriptors,
 * arguments and environment before it forks; afterwards the test keeps only its own ends. Reading
 * goes through pump, which moves what has arrived into output_ without blocking, and both
 * wait_exit and wait_for_output call it in their loops. The first wait_exit that sees the end
 * reaps the process and stores the result in ended_, which later calls and the destructor rely on.
 * XServer is built on this: the server is one long-lived Child, and each X tool is a short one
 * started on its display.
 */
#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "images.h"
#include "platform/write_all.h"

extern char** environ;

namespace rdot::testing {
namespace {

// Setting the descriptor to -1 makes a second call harmless, so the destructor can close every
// member whatever the test has closed before. It also keeps a number that the system has since
// given to another file from being closed by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The test's environment without the variables a child's display and NO87 depend on.
std::vector<std::string> child_environment(const Launch& launch) {
  std::vector<std::string> names{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "NO87"};
  // Without a display, as in a fresh login over ssh or in CI: no session's runtime directory.
  if (!launch.display) names.push_back("XDG_RUNTIME_DIR");
  // Variables that the launch sets are dropped from the inherited ones too, or the child would
  // find two entries of the same name and might read the old one.
  for (const auto& [name, value] : launch.environment)
    names.push_back(name);
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // For "NO87=1" this is "NO87". An entry without '=' is taken whole, since substr accepts npos
    // as its length.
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

// The result points into the buffers of the given strings, so they must outlive it and stay
// unchanged until execve has used it. The closing null pointer is how execve finds the end of the
// list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// In the forked child, before exec (async-signal-safe calls only): the parent's death kills it,
// signals start from their defaults, and descriptors 0 to 2 become the given ones (-1: closed).
void become_child(pid_t parent, const int (&streams)[3]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died between the fork and the prctl, its death would send no signal any more.
  // The child notices by its changed parent and leaves.
  if (::getppid() != parent) ::_exit(126);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A signal that is ignored stays ignored across exec, so without this the program would inherit
  // the SIGPIPE setting that the constructor makes for the test.
  for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTTOU, SIGTTIN}) {
    ::signal(signal, SIG_DFL);
  }
  // Moved out of the way first, so that no source is overwritten by an earlier dup2.
  int high[3];
  // F_DUPFD takes the lowest free number from 10 up, clear of the targets 0 to 2. Were the sources
  // {1, 0, 5}, a direct dup2(1, 0) would destroy the source of the second stream. One source may
  // also serve two streams, as the pty's slave does. The copies do not carry the close-on-exec
  // flag.
  for (int i = 0; i < 3; ++i)
    high[i] = streams[i] >= 0 ? ::fcntl(streams[i], F_DUPFD, 10) : -1;
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0) {
      ::dup2(high[i], i);
    } else {
      ::close(i);
    }
  }
  ::close_range(3, ~0U, 0);
}

// Runs in the forked child. The result -1, from a failed open as from Stream::closed, makes
// become_child close that stream.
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

// The order matters: the descriptors and everything that needs memory are ready before the fork,
// and the parent drops the child's ends only after it. When openpty or fork fails, pid_ stays
// negative, started() is false and wait_exit answers "not started".
Child::Child(const Launch& launch, const ScratchDirectory& scratch) {
  // The test writes to pipes whose reader may be gone; the child gets SIGPIPE back by default.
  ::signal(SIGPIPE, SIG_IGN);
  static std::atomic<int> counter{0};
  // Process id and counter together keep the files of several children in one scratch directory
  // apart, for example "stderr.4321.0" and "stderr.4321.1". The counter is atomic so that threads
  // starting children at the same time get different numbers.
  const std::string tag = std::to_string(::getpid()) + "." + std::to_string(counter++);
  errors_path_ = scratch.path() / ("stderr." + tag);
  if (launch.input == Stream::file) {
    input_path_ = scratch.path() / ("stdin." + tag);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child opens it.
    std::ofstream(input_path_, std::ios::binary) << launch.input_bytes;
  }
  const std::string input_path = input_path_.string();
  if (launch.output == Stream::file) output_path_ = scratch.path() / ("stdout." + tag);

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
  // Close-on-exec keeps these ends out of other programs the test starts. A stray copy of a write
  // end would keep the reader from ever seeing the end of the data.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (launch.input == Stream::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  if ((launch.output == Stream::pipe || launch.output == Stream::closed_pipe ||
       launch.output == Stream::stalled_pipe) &&
      ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
  }
  // Gone before the fork, so that the child's first write already finds no reader.
  if (launch.output == Stream::closed_pipe) close_fd(out_pipe[0]);
  if (launch.output == Stream::socket &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_pipe) != 0) {
    ADD_FAILURE() << "socketpair";
  }

  // Built before the fork because the child of a process with threads must not allocate: another
  // thread may have held the allocator's lock at that moment. The arguments are copied since
  // execve wants pointers to non-const characters.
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
    // TIOCSCTTY needs a session leader without a controlling terminal, which the setsid above has
    // just made of the child. As its controlling terminal, the pty can then send it signals, such
    // as SIGINT for a typed Ctrl-C or SIGHUP at the hang-up.
    if (slave_fd_ >= 0) ::ioctl(slave_fd_, TIOCSCTTY, 0);
    int streams[3];
    streams[0] = launch.input == Stream::pipe  ? in_pipe[0]
                 : launch.input == Stream::pty ? slave_fd_
                                               : open_for_child(launch.input, false, input_path);
    streams[1] = launch.output == Stream::pipe || launch.output == Stream::closed_pipe ||
                         launch.output == Stream::stalled_pipe || launch.output == Stream::socket
                     ? out_pipe[1]
                 : launch.output == Stream::pty ? slave_fd_
                                                : open_for_child(launch.output, true, output_path);
    // Opened before the chdir and the change of user, so with the test's own directory and rights.
    streams[2] = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    become_child(parent, streams);
    // Each step of the setup has an exit status of its own, which wait_exit shows when a launch
    // goes wrong: 126 the parent was gone, 125 chdir, 124 the change of user, 123 a limit, 127
    // execve.
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    if (launch.unprivileged) {
      // A user id no account has, and no other test process either: RLIMIT_NPROC counts every
      // process of the user, so sharing nobody with tests running beside this one would count
      // theirs too.
      const auto id =
          static_cast<uid_t>(2'000'000'000u + (static_cast<unsigned>(::getpid()) & 0xffffff));
      // The user id goes last, because without root's rights the groups could no longer be
      // changed. A child with pid 4321 runs as user and group 2000004321.
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(124);
    }
    for (const auto& [resource, value] : launch.limits) {
      const rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(123);
    }
    // Has to come after become_child, which sets some of these signals back to their defaults.
    // Ignored signals stay ignored through the execve.
    for (const int signal : launch.ignored_signals)
      ::signal(signal, SIG_IGN);
    ::execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);

  // The parent must let go of the child's ends: as long as it held the write end of the output
  // pipe, pump would never read an end of file there.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  // stalled_fd_ was -1, so after the swap output_fd_ is -1 and pump leaves the pipe alone. The
  // pipe fills up, and a child that goes on writing blocks, while the reader's end stays open.
  if (launch.output == Stream::stalled_pipe) std::swap(output_fd_, stalled_fd_);
  // Lets pump stop when the pipe is empty. Only the test's end is affected; the child's writes
  // still block on a full pipe.
  if (output_fd_ >= 0) ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // A child that wait_exit has already reaped must not be signalled, since its pid may belong to
  // another process by now. After SIGKILL the wait has no bound of its own.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(input_fd_);
  close_fd(output_fd_);
  close_fd(stalled_fd_);
  close_fd(master_fd_);
  close_fd(slave_fd_);
  std::error_code ignored;
  std::filesystem::remove(errors_path_, ignored);
  if (!output_path_.empty()) std::filesystem::remove(output_path_, ignored);
  if (!input_path_.empty()) std::filesystem::remove(input_path_, ignored);
}

// Takes what is there now and returns: on the non-blocking descriptors an empty one gives an
// error, which ends the inner loop. Pipe and terminal share output_, so with a pty the terminal's
// echo of typed bytes lands there as well.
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

// Pumping in every round keeps a child with much output from blocking on a full pipe and so never
// ending. The time is looked at after the check, so a bound of zero still checks once.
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
      // Picks up what the child wrote between the pump above and its end.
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

// A child that never started counts as not running, since wait_exit then returns "not started".
bool Child::running() {
  return wait_exit(Duration::zero()) == "running";
}

// The reference is to the member itself, so the text behind it grows with later calls.
const std::string& Child::output() {
  pump();
  return output_;
}

// Searches everything read since the start, so text that came before the call matches at once. The
// end of the child does not cut the wait short.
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

// Does nothing without an input pipe or after close_input. Because the constructor has SIGPIPE
// ignored, writing to a child that is gone shows up as an error here instead of ending the test
// program.
void Child::write_input(std::string_view bytes) {
  if (input_fd_ < 0) return;
  if (const int error = posix::write_all(input_fd_, bytes, /*full_wait_ms=*/-1); error != 0) {
    ADD_FAILURE() << "writing the child's input: " << std::strerror(error);
  }
}

// The test holds the write end, so closing it gives the child an end of file once it has read what
// is left in the pipe.
void Child::close_input() {
  close_fd(input_fd_);
}

// The bytes pass through the terminal's line discipline as keys would. The master does not block,
// so a write that fits only in part counts as a failure.
void Child::type_on_terminal(std::string_view bytes) {
  if (master_fd_ < 0 ||
      ::write(master_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "typing on the terminal failed";
  }
}

void Child::close_output_reader() {
  close_fd(output_fd_);
}

void Child::hang_up_terminal() {
  close_fd(master_fd_);
}

std::optional<termios> Child::terminal_settings() const {
  termios settings{};
  if (slave_fd_ < 0 || ::tcgetattr(slave_fd_, &settings) != 0) return std::nullopt;
  return settings;
}

// With VMIN and VTIME at 0 the read returns at once, with 0 bytes when nothing is waiting. A byte
// that it finds is taken out of the queue, so a later call tells only about the rest.
bool Child::terminal_has_unread_input() const {
  // In canonical mode a partial line is not readable yet: look with the line discipline off.
  const std::optional<termios> saved = terminal_settings();
  if (!saved) return false;
  termios look = *saved;
  look.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  look.c_cc[VMIN] = 0;
  look.c_cc[VTIME] = 0;
  ::tcsetattr(slave_fd_, TCSANOW, &look);
  char byte = 0;
  const bool unread = ::read(slave_fd_, &byte, 1) == 1;
  ::tcsetattr(slave_fd_, TCSANOW, &*saved);
  return unread;
}

// Wraps the command in a shell inside a new mount namespace. The shell gets the mount point as $0
// and the original command as "$@", so {"/bin/true"} ends up as the last argument. It mounts the
// tmpfs, fills it with cat, and leaves with 91 if one more byte still fits. Status 92 means that
// the mount could not be made private, 90 that the tmpfs could not be mounted. Each exec replaces
// the process, which is how the pid is kept.
Launch on_full_disk(Launch launch, const ScratchDirectory& scratch) {
  const std::filesystem::path mount_point = scratch.path() / "full_disk";
  std::filesystem::create_directory(mount_point);
  // The namespace keeps the propagation it was given (changing that of / fails in a chroot); the
  // mount that holds the scratch directory is made private in it, so the tmpfs stays inside.
  std::vector<std::string> argv{
      "/usr/bin/unshare",
      "--mount",
      "--propagation",
      "unchanged",
      "/bin/sh",
      "-c",
      "mount --make-private \"$(findmnt -n -o TARGET -T \"$0\")\" || exit 92;"
      " mount -t tmpfs -o size=4k tmpfs \"$0\" || exit 90;"
      " cat /dev/zero >\"$0/filler\" 2>/dev/null;"
      " printf x >>\"$0/filler\" 2>/dev/null && exit 91; exec \"$@\" >\"$0/out\"",
      mount_point.string()};
  argv.insert(argv.end(), launch.argv.begin(), launch.argv.end());
  launch.argv = argv;
  // The shell redirects the program's output to "$0/out" itself, so the stream set here serves
  // only the wrapper.
  launch.output = Stream::dev_null;
  return launch;
}

const std::optional<std::string>& missing_full_disk() {
  // A static local is initialized once, even with several threads calling, so the probe runs a
  // single time and later calls return the stored answer.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "mounting the full file system needs root";
    const ScratchDirectory scratch;
    Launch probe;
    probe.argv = {"/bin/true"};
    Child child(on_full_disk(probe, scratch), scratch);
    const std::string end = child.wait_exit(10s);
    if (end == "exit 0") return std::nullopt;
    if (end == "exit 92") {
      return "no full file system here: the mount that holds " + scratch.path().string() +
             " is not visible (a chroot whose root is no mount point?)";
    }
    const std::string errors = child.errors();
    // Only the first line of the errors is kept; without a newline find gives npos and substr
    // takes the whole text.
    return "no full file system here (" + end + "): " + errors.substr(0, errors.find('\n'));
  }();
  return reason;
}

Launch program_launch(std::string program, Stream input, Stream output,
                      std::optional<std::string> display) {
  // child_environment drops the inherited LSAN_OPTIONS because the launch sets that variable, so
  // the user's own options have to be joined on here, after a colon.
  const char* own = std::getenv("LSAN_OPTIONS");
  Launch launch;
  launch.argv = {std::move(program)};
  // The summary of the suppressions used would land on standard error, which the tests read.
  launch.environment = {{"LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") +
                                             RDOT_LSAN_SUPPRESSIONS + (own != nullptr ? ":" : "") +
                                             (own != nullptr ? own : "")}};
  launch.input = input;
  launch.output = output;
  launch.display = std::move(display);
  return launch;
}

ChildResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                       const ScratchDirectory& scratch, Stream output, Duration bound) {
  Launch launch = program_launch(program, Stream::dev_null, output);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  return run_to_end(launch, scratch, bound);
}

ChildResult run_to_end(const Launch& launch, const ScratchDirectory& scratch, Duration bound) {
  const Stream output = launch.output;
  Child child(launch, scratch);
  const std::string end = child.wait_exit(bound);
  ChildResult result;
  // "exit 3" gives 3. For "signal 9", "running" or "not started" the status keeps its -1.
  if (end.starts_with("exit ")) result.exit_status = std::stoi(end.substr(5));
  // The files must be read while child is in scope, since its destructor removes them. A child
  // that outlived the bound is killed there too, after its output so far has been collected.
  result.out = output == Stream::file ? child.output_file() : child.output();
  result.err = child.errors();
  return result;
}

bool waits_for_input(pid_t pid) {
  // "NUMBER ARG1 ARG2 ARG3 ...": poll's third argument is its limit in milliseconds (-1: none),
  // ppoll's a pointer to it (0: none). "running" or nothing when the process is not blocked.
  // Processors without the poll system call (aarch64) have the C library's poll() make a ppoll.
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string descriptors, count, limit;
  // A running process shows the single word "running", which fails to parse as a number. One that
  // is blocked outside a system call shows -1 and two more values, too few for the four read here.
  if (!(file >> number >> descriptors >> count >> limit)) return false;
  const unsigned long long value = std::stoull(limit, nullptr, 16);
#ifdef SYS_poll
  // The limit is an int that may stand in the register as 0xffffffff, which only the cast turns
  // back into -1. For example 0x1388 is 5000 ms and counts, while -1 does not.
  if (number == SYS_poll) return static_cast<int>(value) >= 0;
#endif
  if (number == SYS_ppoll) return value != 0;
  return false;
}

bool wait_until_waiting_for_input(pid_t pid, Duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!waits_for_input(pid)) {
    // Signal 0 sends nothing and only asks whether the pid exists.
    if (std::chrono::steady_clock::now() >= deadline || ::kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The launcher's first line of output is taken as the display, so the wait is for a newline and
// not just for some text. When it does not come, display_ stays empty and ok() is false. The Child
// is built in place because it cannot be copied.
XServer::XServer() {
  server_.emplace(
      Launch{{"/bin/bash", RDOT_XVFB_LAUNCHER}, Stream::dev_null, Stream::pipe, "", {}, {}},
      scratch_);
  if (!server_->wait_for_output("\n", 12s)) {
    ADD_FAILURE() << "the X server did not start: " << server_->errors();
    return;
  }
  const std::string& line = server_->output();
  display_ = line.substr(0, line.find('\n'));
}

// SIGTERM first, so that the launcher can end in order. server_ is declared after scratch_ and
// therefore destroyed before it, while the directory with its files still exists.
XServer::~XServer() {
  if (!server_ || !server_->started()) return;
  ::kill(server_->pid(), SIGTERM);
  server_->wait_exit(5s);  // the Child kills and reaps it if it is still there
}

// An end other than "exit 0" gives nothing, be it a failure, a signal or the bound, and a tool
// still running is killed as child goes out of scope.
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
  // Searches at least once, even with a bound of zero. The bound is checked between searches, each
  // of which has the tool's own limit. When several windows match, the first one listed is
  // returned.
  do {
    const auto found = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (found && !found->empty()) return found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

// The window has to be at the corner before the pointer moves to (100, 100), which then lies
// inside any window larger than that. The first step that fails skips the rest.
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

ShownStage XServer::shown_stage(const std::string& window) const {
  const auto shot = tool({"import", "-window", window, "-depth", "8", "ppm:-"});
  const std::optional<RgbImage> capture = shot ? parse_ppm(*shot) : std::nullopt;
  // The namespace is spelled out because the member of the same name would hide the free function.
  return capture ? testing::shown_stage(screen_indices_in_window(*capture)) : ShownStage::other;
}

bool XServer::wait_for_stage(const std::string& window, ShownStage stage, Duration bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (shown_stage(window) != stage) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool XServer::no_window_named(const std::string& name) const {
  const auto tree = tool({"xwininfo", "-root", "-tree"});
  // The quotes make the whole name match, so "ab" is not found in "abc". If xwininfo fails the
  // answer is false, so a failed look is not taken for a missing window.
  return tree && tree->find("\"" + name + "\"") == std::string::npos;
}

}  // namespace rdot::testing
