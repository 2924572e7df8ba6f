// The output writer against every kind of target, in a scratch folder of the test's own: new and
// existing files, links, FIFOs, files this process may not write, and writes that fail.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error_of.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::optional<std::string> write_through(const std::string& path, std::string_view bytes) {
  return error_of([&] {
    PendingFile file(path);
    file.write(bytes);
    file.commit();
  });
}

// Runs body in a child process; as root, the child first becomes the unprivileged user nobody,
// so that file permissions apply to it. The child's exit status is body's result.
int as_unprivileged_user(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PendingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.c_str(), 0777);  // an unprivileged child may create files here
  }
  fs::path at(const std::string& name) const { return root_ / name; }
  std::set<std::string> names(const fs::path& directory) const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory))
      found.insert(entry.path().filename().string());
    return found;
  }

  testing::ScratchDirectory scratch_;
  const fs::path& root_ = scratch_.path();
};

TEST_F(PendingFileTest, ANewFileGetsTheUsualModeAndAnExistingOneKeepsItsOwn) {
  const mode_t old_mask = ::umask(027);
  struct Case {
    const char* name;
    int existing_mode;  // -1: no file yet
    mode_t expected;
  };
  const Case cases[] = {
      {"new file: 0666 less the umask", -1, 0640},
      {"private file", 0600, 0600},
      {"executable", 0755, 0755},
      {"group-writable, beyond the umask", 0664, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = at("target");
    fs::remove(path);
    if (c.existing_mode >= 0) put(path, "old", static_cast<mode_t>(c.existing_mode));
    EXPECT_EQ(write_through(path, "new"), std::nullopt);
    EXPECT_EQ(contents_of(path), "new");
    EXPECT_EQ(status_of(path).st_mode & 07777, c.expected);
  }
  ::umask(old_mask);
  EXPECT_EQ(names(root_), std::set<std::string>{"target"}) << "a temporary file was left";
}

TEST_F(PendingFileTest, AnExistingFileKeepsItsOwnerWhereTheProcessMaySetIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const fs::path path = at("owned");
  put(path, "old", 0640);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(write_through(path, "new"), std::nullopt);
  const struct stat after = status_of(path);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A link is followed to the file it names; the link itself stays a link, and the temporary file
// goes beside the real target, so nothing is left in either folder.
TEST_F(PendingFileTest, SymbolicLinksWriteTheFileTheyPointTo) {
  fs::create_directory(at("real"));
  fs::create_directory(at("links"));
  put(at("real/picture"), "old", 0600);
  fs::create_symlink("../real/picture", at("links/relative"));
  fs::create_symlink(at("real/picture"), at("links/absolute"));
  fs::create_symlink("relative", at("links/chain"));
  fs::create_symlink(at("real"), at("folder"));
  const std::pair<std::string, std::string> cases[] = {
      {"links/relative", "one"},
      {"links/absolute", "two"},
      {"links/chain", "three"},
      {"folder/picture", "four"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_through(at(name), text), std::nullopt);
    EXPECT_EQ(contents_of(at("real/picture")), text);
    EXPECT_EQ(status_of(at("real/picture")).st_mode & 07777, 0600u);
  }
  EXPECT_TRUE(fs::is_symlink(at("links/relative")));
  EXPECT_TRUE(fs::is_symlink(at("links/chain")));
  EXPECT_EQ(names(at("real")), std::set<std::string>{"picture"});
  EXPECT_EQ(names(at("links")), (std::set<std::string>{"absolute", "chain", "relative"}));

  // A link to nothing is refused, as cp refuses to write through it, and nothing is created.
  fs::create_symlink("missing", at("links/dangling"));
  const std::string refused = write_through(at("links/dangling"), "x").value_or("(written)");
  EXPECT_NE(refused.find("does not exist"), std::string::npos) << refused;
  EXPECT_EQ(names(at("links")),
            (std::set<std::string>{"absolute", "chain", "dangling", "relative"}));
}

// A FIFO is written in place, never replaced (directly and through a link).
TEST_F(PendingFileTest, AFifoIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(at("fifo").c_str(), 0620), 0);
  fs::create_symlink("fifo", at("to_fifo"));
  for (const char* name : {"fifo", "to_fifo"}) {
    SCOPED_TRACE(name);
    std::string received;
    std::thread reader([&] {
      const int fd = ::open(at("fifo").c_str(), O_RDONLY);
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
    });
    const std::string bytes(100000, '\x5A');  // more than a pipe holds
    PendingFile file(at(name));
    EXPECT_FALSE(file.whole_or_absent());
    file.write(bytes);
    file.commit();
    reader.join();
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(S_ISFIFO(status_of(at("fifo")).st_mode));
    EXPECT_EQ(status_of(at("fifo")).st_mode & 07777, 0620u);
  }
  EXPECT_EQ(names(root_), (std::set<std::string>{"fifo", "to_fifo"}));
}

TEST_F(PendingFileTest, RefusesWhatCpWouldRefuse) {
  put(at("read_only"), "kept", 0444);
  fs::create_directory(at("folder"));
  fs::create_directory(at("locked"));
  ::chmod(at("locked").c_str(), 0555);
  const std::set<std::string> before = names(root_);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {at("read_only"), "Permission denied"},
      {at("folder"), "is a directory"},
      {at("locked/new"), "Permission denied"},
      {at("missing/new"), "No such file or directory"},
      {at("read_only/new"), "Not a directory"},
      {at("new/"), "not a file name"},
      {"", "not a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int status = as_unprivileged_user([&c] {
      const std::string error = write_through(c.path, "x").value_or("(written)");
      const bool one_line = error.find('\n') == std::string::npos;
      return error.starts_with("cannot write " + c.path + ": ") &&
                     error.find(c.reason) != std::string::npos && one_line
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(contents_of(at("read_only")), "kept");
  EXPECT_EQ(names(root_), before);
  EXPECT_TRUE(fs::is_empty(at("locked")));

  // root may write a read-only file, as cp does; the file stays read-only.
  if (::geteuid() == 0) {
    EXPECT_EQ(write_through(at("read_only"), "new"), std::nullopt);
    EXPECT_EQ(contents_of(at("read_only")), "new");
    EXPECT_EQ(status_of(at("read_only")).st_mode & 07777, 0444u);
  }
}

// A write that fails part way, a failure the caller reports, and a file that is never committed
// all leave the old file exactly as it was, and no temporary file.
TEST_F(PendingFileTest, AFailureLeavesTheOldFileAsItWas) {
  const fs::path path = at("kept");
  put(path, "old contents", 0644);

  const pid_t child = ::fork();
  if (child == 0) {
    // The disk refuses the file after its first kilobyte.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    bool reported = false;
    {
      PendingFile file(path);
      // The failed write is reported, and the file is never committed after it.
      reported =
          error_of([&] { file.write(std::string(4096, 'x')); }) && error_of([&] { file.commit(); });
    }
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";

  {
    PendingFile file(path);
    file.write("new");
    const std::string reason = "cannot write " + path.string() + ": the picture could not be made";
    EXPECT_EQ(error_of([&] { file.fail("the picture could not be made"); }), reason);
    EXPECT_EQ(error_of([&] { file.commit(); }), reason);
  }
  {
    PendingFile abandoned(path);
    abandoned.write("new");
  }
  EXPECT_EQ(contents_of(path), "old contents");
  EXPECT_EQ(names(root_), std::set<std::string>{"kept"});
}

TEST_F(PendingFileTest, NoOverwriteLeavesAnyExistingNameAlone) {
  put(at("file"), "old", 0644);
  fs::create_symlink("missing", at("dangling"));
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    const auto error =
        error_of([&] { PendingFile file(at(name), {.binary = true, .no_overwrite = true}); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("file exists"), std::string::npos) << *error;
  }
  EXPECT_EQ(contents_of(at("file")), "old");

  // The name is taken between the open and the commit: the commit fails, the taker's file stays.
  PendingFile late(at("late"), {.binary = true, .no_overwrite = true});
  late.write("mine");
  put(at("late"), "theirs", 0644);
  const auto error = error_of([&] { late.commit(); });
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("file exists"), std::string::npos) << *error;
  EXPECT_EQ(contents_of(at("late")), "theirs");
  EXPECT_EQ(names(root_), (std::set<std::string>{"dangling", "file", "late"}));
}

// Until the commit the bytes have no name at all: nothing appears in the folder, the old file is
// as it was, and the new file appears whole under the target's name.
TEST_F(PendingFileTest, NothingHasANameUntilTheCommit) {
  put(at("old"), "old", 0640);
  fs::create_symlink("old", at("link"));
  struct Case {
    const char* target;
    PendingFile::Options options;
    const char* written;  // the file that takes the bytes
  };
  const Case cases[] = {
      {"new", {}, "new"},
      {"old", {}, "old"},
      {"link", {}, "old"},
      {"screenshot", {.binary = true, .no_overwrite = true}, "screenshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::set<std::string> before = names(root_);
    const std::string bytes = std::string("new picture for ") + c.target;
    PendingFile file(at(c.target), c.options);
    EXPECT_TRUE(file.whole_or_absent());
    file.write(bytes);
    EXPECT_EQ(names(root_), before);
    file.commit();
    std::set<std::string> after = before;
    after.insert(c.written);
    EXPECT_EQ(names(root_), after);
    EXPECT_EQ(contents_of(at(c.written)), bytes);
  }
  EXPECT_TRUE(fs::is_symlink(at("link")));
  EXPECT_EQ(status_of(at("old")).st_mode & 07777, 0640u);
}

// Where only a named temporary file can be made, SIGINT, SIGTERM and SIGHUP still leave nothing:
// the file goes and the signal ends the process as it would have. A process that handles a
// signal itself keeps its handler, ends normally, and the file goes with the PendingFile.
TEST_F(PendingFileTest, ANamedTemporaryFileGoesOnASignal) {
  const fs::path path = at("target");
  put(path, "old contents", 0644);
  struct Case {
    int signal;
    bool handled_by_the_program;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << ::strsignal(c.signal) << (c.handled_by_the_program ? ", handled" : ""));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      static volatile sig_atomic_t ended = 0;
      sigset_t blocked, old_mask;
      sigemptyset(&blocked);
      sigaddset(&blocked, c.signal);
      if (c.handled_by_the_program) {
        struct sigaction record {};
        record.sa_handler = [](int) { ended = 1; };
        sigemptyset(&record.sa_mask);
        ::sigaction(c.signal, &record, nullptr);
        ::sigprocmask(SIG_BLOCK, &blocked, &old_mask);
      }
      {
        PendingFile file(path, {.binary = true, .no_overwrite = false, .named_temporary = true});
        if (error_of([&] { file.write(std::string(1 << 20, 'x')); })) ::_exit(3);
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], "r", 1);
        if (!c.handled_by_the_program) {
          for (;;)
            ::pause();
        }
        sigset_t waiting = old_mask;
        sigdelset(&waiting, c.signal);
        while (!ended)
          ::sigsuspend(&waiting);
      }
      // The file's own handlers are gone with it; the program's is kept.
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        if ((now.sa_handler == SIG_DFL) != (signal != c.signal)) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not start writing";
    ::close(ready[0]);
    std::set<std::string> during = names(root_);
    EXPECT_EQ(during.size(), 2u) << "no named temporary file was made";
    ::kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.handled_by_the_program) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    EXPECT_EQ(names(root_), std::set<std::string>{"target"});
    EXPECT_EQ(contents_of(path), "old contents");
  }
}

// Two writers replace one file over and over at once: every write succeeds, and the file is
// always whole, one of the two. The file is 400 folders deep, so that looking its name up takes
// long and the other writer's rename often lands meanwhile.
TEST_F(PendingFileTest, TwoWritersOfOneFileBothSucceed) {
  std::string folders;
  for (int depth = 0; depth < 400; ++depth)
    folders += "f/";
  fs::create_directories(at(folders));
  const fs::path path = at(folders + "shared");
  const std::string pictures[2] = {std::string(65536, 'a'), std::string(40000, 'b')};
  put(path, pictures[0], 0644);
  constexpr int rounds = 200;
  std::vector<std::string> failures[2];
  const auto writer = [&](int which) {
    for (int round = 0; round < rounds; ++round) {
      if (const auto error = write_through(path, pictures[which]))
        failures[which].push_back(*error);
      const std::string now = contents_of(path);
      if (now != pictures[0] && now != pictures[1])
        failures[which].push_back("a file of " + std::to_string(now.size()) + " bytes");
    }
  };
  std::thread other(writer, 1);
  writer(0);
  other.join();
  for (const auto& failed : failures) {
    EXPECT_TRUE(failed.empty()) << failed.size() << " failures, the first: " << failed.front();
  }
  EXPECT_EQ(names(path.parent_path()), std::set<std::string>{"shared"});
}

// A target that is one of the inputs, by any name, is refused and left alone; a copy of an input,
// a missing input and standard input are no match.
TEST_F(PendingFileTest, AnInputIsNeverTheOutput) {
  put(at("picture"), "the input", 0644);
  put(at("copy"), "the input", 0644);
  fs::create_hard_link(at("picture"), at("hard"));
  fs::create_symlink("picture", at("soft"));
  fs::create_directory(at("folder"));
  fs::create_symlink("../soft", at("folder/deep"));
  struct Case {
    const char* target;
    std::vector<std::string> inputs;
    bool refused;
  };
  const Case cases[] = {
      {"picture", {"picture"}, true},  {"hard", {"picture"}, true},
      {"soft", {"picture"}, true},     {"picture", {"soft"}, true},
      {"folder/deep", {"hard"}, true}, {"copy", {"missing", "hard"}, false},
      {"copy", {"picture"}, false},    {"copy", {"-"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> inputs;
    for (const std::string& input : c.inputs)
      inputs.push_back(input == "-" ? input : at(input).string());
    const std::set<std::string> before = names(root_);
    if (c.refused) {
      EXPECT_EQ(error_of([&] { PendingFile file(at(c.target), {.inputs = inputs}); }),
                at(c.target).string() + " is also the input; choose another -o");
      EXPECT_EQ(contents_of(at("picture")), "the input");
    } else {
      PendingFile file(at(c.target), {.inputs = inputs});
      file.write("output");
      file.commit();
      EXPECT_EQ(contents_of(at(c.target)), "output");
      put(at(c.target), "the input", 0644);
    }
    EXPECT_EQ(names(root_), before);
  }
}

}  // namespace
}  // namespace rdot
