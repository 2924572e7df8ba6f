// The one writer of every output file: a target named by the user, written safely.
//
// A PendingFile is opened on a target, takes bytes as they are made (write, streamed) and is
// finished by commit(). What the target is decides how it is written:
// - "-" is standard output, written as the bytes come. Binary data is refused when standard
//   output is a terminal.
// - A symbolic link is followed; its final target is what gets written (a dangling link is
//   refused, as cp refuses to write through one).
// - A regular file, or a name that does not exist yet, appears whole or not at all: the bytes go
//   to an unnamed temporary file (O_TMPFILE) in the real target's folder, which commit() syncs
//   and links into place, so a process killed even by SIGKILL leaves nothing behind. Over an
//   existing file the link takes a fresh hidden name that is at once renamed over the target.
//   Where the file system has no unnamed files, the temporary file has a hidden name of its own
//   (".NAME.PID.N.tmp") and is renamed into place; it is removed when the process dies of
//   SIGINT, SIGTERM or SIGHUP while those still have their default action (a program that
//   handles them itself removes it by ending normally). A PendingFile that is never committed,
//   or whose commit fails, leaves the old file as it was and nothing else. The new file keeps
//   the old one's permission bits (and its owner and group where the process may set them); a
//   file that did not exist gets 0666 less the umask. An existing file that the process may not
//   open for writing is refused.
// - Any other existing target (a character device such as /dev/null, a FIFO, a terminal named
//   by path) is opened and written in place, never replaced: it cannot be whole or absent.
// - A target that is one of Options::inputs (the same file, through any link) is refused, as cp
//   refuses to copy a file onto itself.
// Every failure throws Error with one line: "cannot write PATH: REASON" ("standard output" for
// "-"), except that last one: "PATH is also the input; choose another -o". A PendingFile whose
// write failed is never committed: commit() throws the same Error again.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace rdot {

class PendingFile {
 public:
  struct Options {
    // The bytes are not text: a terminal (standard output or a path naming one) is refused.
    bool binary = true;
    // The target must not exist yet; checked when opened and again, atomically, by commit().
    bool no_overwrite = false;
    // The files the output is made from; a target that is one of them is refused. "-" (standard
    // input) and names that do not exist never match.
    std::vector<std::string> inputs = {};
    // Uses a named temporary file even where an unnamed one can be made, as on a file system
    // without them (for tests of that path).
    bool named_temporary = false;
  };

  // Opens the target: creates the temporary file, or opens the in-place target or standard
  // output; throws Error when it cannot. A FIFO blocks here until a reader opens it, as any
  // writer of a FIFO does.
  explicit PendingFile(std::string path) : PendingFile(std::move(path), Options{}) {}
  PendingFile(std::string path, Options options);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The descriptor the bytes go to (the temporary file, the target itself or standard output),
  // for writers that do their own output.
  int descriptor() const { return fd_; }
  // True when the target is written through a temporary file and appears only on commit.
  bool whole_or_absent() const { return unnamed_ || !temporary_.empty(); }

  // Appends all of bytes; throws Error on failure (a reader that went away included: no SIGPIPE
  // is raised).
  void write(std::string_view bytes);
  // Gives the file up for a failure the caller found: throws Error "cannot write PATH: REASON"
  // (or the file's own earlier failure), and the file will not be committed.
  [[noreturn]] void fail(std::string_view reason);

  // Finishes the output: a temporary file is synced, put in place and closed (with
  // Options::no_overwrite only if the target still does not exist); an in-place target is
  // closed; standard output is left open. Throws Error when that fails.
  void commit();

 private:
  void open_target(const Options& options);
  // Opens the temporary file in the target's folder; throws Error on failure.
  void open_temporary(mode_t mode, bool named);
  // Puts the synced temporary file in place as target_; 0 or an errno.
  int link_into_place();
  void drop_temporary();
  // Closes what is open and removes a named temporary file.
  void release();

  std::string path_;       // as the user named it, for messages
  std::string target_;     // the file that is replaced on commit (links resolved)
  std::string temporary_;  // the named temporary file, if one is used
  std::string error_;      // the first failure, once there is one
  int fd_ = -1;
  int cleanup_slot_ = -1;  // where temporary_ is registered for removal on a signal
  bool owns_fd_ = false;   // standard output is never closed here
  bool unnamed_ = false;   // fd_ is an unnamed temporary file
  bool target_existed_ = false;
  bool no_overwrite_ = false;
  bool committed_ = false;
};

}  // namespace rdot
