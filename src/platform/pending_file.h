// A file that appears whole or not at all.
//
// PendingFile writes into a new temporary file beside its target and moves it into place only on
// commit, after the bytes are on disk. Until then the target is untouched; a PendingFile that is
// never committed, or whose commit fails, removes its temporary file. The target, when it exists,
// must be a regular file: renaming over a directory fails late, and renaming over a device such as
// /dev/null would replace the device itself.
#pragma once

#include <string>
#include <string_view>

namespace rdot {

class PendingFile {
 public:
  // Creates the temporary file. On failure ok() is false and error() says why.
  explicit PendingFile(std::string path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool ok() const { return error_.empty(); }
  // One line: "cannot write PATH: REASON".
  const std::string& error() const { return error_; }
  // The temporary file's descriptor, for writers that do their own output. REQUIRES ok().
  int descriptor() const { return fd_; }

  // Appends all of bytes. False, with error() set, on failure.
  bool write(std::string_view bytes);
  // Records a failure found by the caller; the file will not be committed.
  void fail(std::string_view reason);

  // Syncs, closes and renames the file into place; with no_overwrite only if the target does not
  // exist yet. Returns "" on success, else error().
  std::string commit(bool no_overwrite = false);

 private:
  std::string path_;
  std::string temporary_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace rdot
