// The rdot_render binary as a user meets it: exit statuses, its one-line errors, and files that
// appear whole or not at all. Plus the fatal error path, which only a host without a graphics
// screen can reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "child.h"
#include "platform/pending_file.h"
#include "render_run.h"

namespace rdot {
namespace {

using ::rdot::testing::ChildResult;
using ::rdot::testing::read_file;
using ::rdot::testing::ScratchDirectory;
using Strings = std::vector<std::string>;

ChildResult render(const Strings& args, const ScratchDirectory& scratch) {
  return ::rdot::testing::run_to_end(RDOT_RENDER_PATH, args, scratch);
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
      {"--indices", "/dev/null"},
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

  const RenderResult result = render_picture(options, host);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(host.output().find("Illegal function call in module RDOT_GEN at address "),
            std::string::npos)
      << host.output();
  EXPECT_TRUE(scratch.entries().empty());
}

// The outputs' whole-or-nothing writer on its own: bytes through a PendingFile.
std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  PendingFile file(path);
  file.write(bytes);
  return file.commit();
}

TEST(RenderPictureTest, AtomicWriteRefusesDirectoriesAndDevices) {
  ScratchDirectory scratch;
  EXPECT_NE(write_file_atomically(scratch.path().string(), "x").find("is a directory"),
            std::string::npos);
  EXPECT_NE(write_file_atomically("/dev/null", "x").find("not a regular file"), std::string::npos);
  EXPECT_NE(write_file_atomically(at(scratch, "none/x"), "x"), "");
  EXPECT_TRUE(scratch.entries().empty());

  EXPECT_EQ(write_file_atomically(at(scratch, "x"), std::string(70000, '\7')), "");
  EXPECT_EQ(read_file(at(scratch, "x")), std::string(70000, '\7'));
  EXPECT_EQ(scratch.entries(), (Strings{"x"}));
}

}  // namespace
}  // namespace rdot
