// Every image format wherever rdot_stereogram reads a picture (make's depth map, --pattern and
// --texture; reveal's stereogram): a file gives the same result as its PNG, and a broken one is
// refused with one line, status 2 and no output file. The files are ImageMagick's, under
// tests/platform/formats; the GIF, TIFF, WebP and BMP ones hold the PNG's pixels exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "images.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::ChildResult;
using rdot::testing::read_file;
using rdot::testing::read_png;
using rdot::testing::ScratchDirectory;
namespace fs = std::filesystem;

const fs::path formats = RDOT_FORMATS_DIR;

ChildResult run(const std::vector<std::string>& args, const ScratchDirectory& scratch) {
  return rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH, args, scratch);
}

// The picture written by a run that must succeed.
std::vector<std::uint8_t> picture_of(const std::vector<std::string>& args,
                                     const ScratchDirectory& scratch) {
  const std::string out = scratch.at("out.png");
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", out});
  const ChildResult r = run(all, scratch);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return read_png(out).rgb;
}

TEST(FormatsCommand, EachFormatActsAsItsPng) {
  ScratchDirectory scratch;
  const auto at = [](const std::string& name) { return (formats / name).string(); };
  const std::vector<std::string> common = {"--dpi", "30", "--seed", "7", "--size", "160x100"};
  const auto make = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "make");
    args.insert(args.end(), common.begin(), common.end());
    return picture_of(args, scratch);
  };
  const auto depth = make({at("picture.png")});
  const auto pattern = make({"--text", "A", "--pattern", at("picture.png")});
  const auto texture = make({at("picture.png"), "--texture", at("picture.png")});
  // The stereogram is small: its letters' gaps are too narrow to read, so reveal distrusts it
  // and --force writes what it read, which is what each format must give alike.
  const auto reveal = [&](const std::string& picture) {
    return picture_of({"reveal", picture, "--force"}, scratch);
  };
  const auto revealed = reveal(at("stereo.png"));
  ASSERT_FALSE(depth.empty());
  ASSERT_FALSE(revealed.empty());
  for (const char* extension : {"gif", "tif", "webp", "bmp"}) {
    SCOPED_TRACE(extension);
    const std::string picture = at(std::string("picture.") + extension);
    EXPECT_EQ(make({picture}), depth);
    EXPECT_EQ(make({"--text", "A", "--pattern", picture}), pattern);
    EXPECT_EQ(make({picture, "--texture", picture}), texture);
    EXPECT_EQ(reveal(at(std::string("stereo.") + extension)), revealed);
  }
  // JPEG changes the pixels: it is read, and the stereogram still reveals.
  EXPECT_FALSE(make({at("picture.jpg")}).empty());
  EXPECT_FALSE(reveal(at("stereo.jpg")).empty());
}

TEST(FormatsCommand, BrokenFilesOneLineStatusTwoNoFile) {
  ScratchDirectory scratch;
  const auto cut = [&](const std::string& name) {
    const std::string bytes = read_file(formats / name);
    const std::string path = scratch.at("cut_" + name);
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    return path;
  };
  const std::string out = scratch.at("never.png");
  const std::vector<std::vector<std::string>> cases = {
      {"reveal", cut("stereo.jpg"), "-o", out},
      {"reveal", cut("stereo.webp"), "-o", out},
      {"make", cut("picture.gif"), "-o", out},
      {"make", "--text", "A", "--pattern", cut("picture.tif"), "-o", out},
      {"make", (formats / "picture.png").string(), "--dpi", "30", "--texture", cut("picture.bmp"),
       "-o", out}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 3]);
    const ChildResult r = run(args, scratch);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("cut_"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The JPEG, WebP, GIF and TIFF codecs are a module loaded on first need: a binary without it
// beside it still makes stereograms of PNG depth maps, and refuses the other formats with one
// line naming the module, status 2 and no output file.
TEST(FormatsCommand, WithoutItsCodecsModule) {
  if (!RDOT_CODECS_MODULE) GTEST_SKIP() << "the codecs are linked into this build";
  ScratchDirectory scratch;
  const std::string alone = scratch.at("alone");
  fs::create_directory(alone);
  const std::string program = alone + "/rdot_stereogram";
  fs::copy_file(RDOT_STEREOGRAM_PATH, program);
  const std::string png = (formats / "picture.png").string();
  const std::string out = scratch.at("out.png");
  const std::vector<std::string> args = {"make", png, "--dpi", "30", "--seed", "7", "-o", out};
  ChildResult r = rdot::testing::run_to_end(program, args, scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string made_alone = read_file(out);
  fs::remove(out);
  r = run(args, scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out), made_alone);
  fs::remove(out);

  const std::vector<std::vector<std::string>> cases = {
      {"make", (formats / "picture.jpg").string(), "-o", out},
      {"make", "--text", "A", "--pattern", (formats / "picture.tif").string(), "-o", out},
      {"reveal", (formats / "stereo.webp").string(), "-o", out},
      {"make", png, "--dpi", "30", "--texture", (formats / "picture.gif").string(), "-o", out}};
  for (const std::vector<std::string>& bad : cases) {
    SCOPED_TRACE(bad[bad.size() - 3]);
    r = rdot::testing::run_to_end(program, bad, scratch);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("rdot_codecs.so"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace rdot
