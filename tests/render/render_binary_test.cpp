// The rdot_render binary as a user meets it: exit statuses, its one-line errors, and files that
// appear whole or not at all. Plus the fatal error path, which only a host without a graphics
// screen can reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "child.h"
#include "render_run.h"

namespace rdot {
namespace {

using ::rdot::testing::ChildResult;
using ::rdot::testing::missing_terminal;
using ::rdot::testing::read_file;
using ::rdot::testing::ScratchDirectory;
using Strings = std::vector<std::string>;

ChildResult render(const Strings& args, const ScratchDirectory& scratch,
                   ::rdot::testing::Stream output = ::rdot::testing::Stream::file) {
  return ::rdot::testing::run_to_end(RDOT_RENDER_PATH, args, scratch, output);
}

std::string at(const ScratchDirectory& scratch, const std::string& name) {
  return scratch.at(name);
}

TEST(RenderBinaryTest, HelpPrintsTheUsageAndExitsZero) {
  ScratchDirectory scratch;
  const ChildResult result = render({"--help"}, scratch);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.out.starts_with("usage: rdot_render")) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(RenderBinaryTest, WritesTheRequestedFilesAndNothingElse) {
  ScratchDirectory scratch;
  // An existing output is replaced.
  std::ofstream(at(scratch, "noon.idx")) << "old";
  const ChildResult result = render({"--clock", "12:00:00.00", "--indices", at(scratch, "noon.idx"),
                                     "--png", at(scratch, "noon.png"), "--scale", "2"},
                                    scratch);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(scratch.entries(), (Strings{"noon.idx", "noon.png"}));

  const std::string indices = read_file(at(scratch, "noon.idx"));
  ASSERT_EQ(indices.size(), 64000u);
  EXPECT_TRUE(std::all_of(indices.begin(), indices.end(),
                          [](char v) { return static_cast<unsigned char>(v) <= 15; }));
  // The stereogram: tiled from (20, 20), so both corners of the picture's margin are black and
  // the picture area is not.
  EXPECT_EQ(indices[199 * 320 + 319], 0);
  EXPECT_EQ(indices[100 * 320 + 10], 0);
  EXPECT_GT(std::count_if(indices.begin(), indices.end(), [](char v) { return v != 0; }), 20000);
  EXPECT_TRUE(read_file(at(scratch, "noon.png")).starts_with("\x89PNG\r\n\x1a\n"));

  // The same clock and keys give the same picture; the real clock is the default.
  EXPECT_EQ(
      render({"--clock=12:00:00.00", "--indices", at(scratch, "again.idx")}, scratch).exit_status,
      0);
  EXPECT_EQ(read_file(at(scratch, "again.idx")), indices);
  EXPECT_EQ(render({"--indices", at(scratch, "now.idx")}, scratch).exit_status, 0);
  EXPECT_EQ(read_file(at(scratch, "now.idx")).size(), 64000u);
}

TEST(RenderBinaryTest, BadArgumentsAndUnwritablePathsGiveOneLineAndExitTwo) {
  ScratchDirectory scratch;
  std::ofstream(at(scratch, "plain")) << "a file, not a directory";
  std::ofstream(at(scratch, "keep.idx")) << "kept";
  const Strings before = scratch.entries();
  const Strings cases[] = {
      {"--frobnicate", "--png", at(scratch, "a.png")},
      {"--png", at(scratch, "a.png"), "--scale", "0"},
      {"--png", at(scratch, "a.png"), "--keys", "x,300:1"},
      {"--png", at(scratch, "a.png"), "--clock", "25:00:00.00"},
      {"--clock", "12:00:00.00"},
      {"--png", at(scratch, "missing/a.png")},
      {"--png", at(scratch, "plain/a.png")},
      {"--png", scratch.path().string()},
      // One bad output: the good one is not written, and an existing file keeps its content.
      {"--indices", at(scratch, "b.idx"), "--png", at(scratch, "missing/b.png")},
      {"--png", at(scratch, "c.png"), "--indices", at(scratch, "missing/c.idx")},
      {"--indices", at(scratch, "keep.idx"), "--png", at(scratch, "plain/d.png")},
  };
  for (const Strings& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult result = render(args, scratch);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("rdot_render: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_EQ(scratch.entries(), before) << "no file, partial or temporary, is left";
  }
  EXPECT_EQ(read_file(at(scratch, "keep.idx")), "kept");
}

TEST(RenderPictureTest, AFatalErrorIsReportedAndNothingIsWritten) {
  ScratchDirectory scratch;
  RenderOptions options;
  options.keys = {{32, 0x39}};
  options.png_path = at(scratch, "x.png");
  options.indices_path = at(scratch, "x.idx");
  HeadlessHost host({12, 0, 0, 0});
  host.set_graphics_available(false);

  EXPECT_EQ(render_picture(options, host), 1);
  EXPECT_NE(host.output().find("Illegal function call in module RDOT_GEN at address "),
            std::string::npos)
      << host.output();
  EXPECT_TRUE(scratch.entries().empty());
}

// Standard output as a target, named '-' or through a link to the process's descriptor 1 (what
// /dev/stdout is): streamed into a pipe, byte for byte what a file would hold; refused on a
// terminal with one line, before anything is written. The link lives in the scratch folder and
// names /proc/self/fd/1, which cannot be renamed over, so a regression cannot replace the
// machine's /dev/stdout.
TEST(RenderBinaryTest, StandardOutputTakesThePictureUnlessItIsATerminal) {
  ScratchDirectory scratch;
  using ::rdot::testing::Stream;
  const Strings common = {"--clock", "12:00:00.00", "--keys", "x"};
  auto with = [&common](Strings more) {
    Strings args = common;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  ASSERT_EQ(render(with({"--png", at(scratch, "file.png"), "--indices", at(scratch, "file.idx")}),
                   scratch)
                .exit_status,
            0);
  const std::string png = read_file(at(scratch, "file.png"));
  const std::string indices = read_file(at(scratch, "file.idx"));
  const std::string stdout_link = at(scratch, "stdout");
  std::filesystem::create_symlink("/proc/self/fd/1", stdout_link);
  struct Case {
    Strings args;
    std::string expected;
  };
  const Case cases[] = {
      {with({"--png", "-"}), png},
      {with({"--png", stdout_link}), png},
      {with({"--indices", "-", "--png", at(scratch, "beside.png")}), indices},
      {with({"--indices=" + stdout_link}), indices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult result = render(c.args, scratch, Stream::pipe);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == c.expected) << result.out.size() << " bytes";
  }
  EXPECT_EQ(read_file(at(scratch, "beside.png")), png);
  EXPECT_EQ(scratch.entries(), (Strings{"beside.png", "file.idx", "file.png", "stdout"}));

  if (const auto& missing = missing_terminal()) GTEST_SKIP() << "the terminal cases: " << *missing;
  for (const Strings& args : {with({"--png", "-"}), with({"--indices", stdout_link}),
                              with({"--png", at(scratch, "not_made.png"), "--indices", "-"})}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult result = render(args, scratch, Stream::pty);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "") << "bytes reached the terminal";
    EXPECT_TRUE(result.err.starts_with("rdot_render: cannot write ")) << result.err;
    EXPECT_NE(result.err.find("terminal"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_EQ(scratch.entries(), (Strings{"beside.png", "file.idx", "file.png", "stdout"}));
}

TEST(RenderBinaryTest, VersionComesFromTheBuild) {
  ScratchDirectory scratch;
  const ChildResult version = render({"--version"}, scratch);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "rdot_render " RDOT_VERSION "\n");
  EXPECT_NE(render({"--help"}, scratch).out.find("rdot_render " RDOT_VERSION "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace rdot
