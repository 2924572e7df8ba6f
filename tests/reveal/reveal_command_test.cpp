// rdot_stereogram reveal as a user runs it: the depth map and the anaglyph of the program's own
// picture, and every kind of bad input or argument refused with one line, status 2 and no file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"
#include "platform/image_read.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::ChildResult;
using rdot::testing::ScratchDirectory;
namespace fs = std::filesystem;

// Golden input shared by most tests here. The index sums below rely on its size, 320 x 200, and on
// its map's cells of 8 pixels starting at (20, 20).
const std::string noon = RDOT_GOLDEN_DIR "/noon.png";

// Puts the subcommand in front, so a test lists just the arguments that follow it. The result
// holds the exit status and what the program wrote to its output and error streams.
ChildResult reveal(const std::vector<std::string>& args, const ScratchDirectory& scratch) {
  std::vector<std::string> all = {"reveal"};
  all.insert(all.end(), args.begin(), args.end());
  return rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH, all, scratch);
}

TEST(RevealCommand, WritesTheDepthMapAsGreyAndAlphaPng) {
  ScratchDirectory scratch;
  // Both depths write to the same name, so the second run also has to replace the first one's
  // file.
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const ChildResult run = reveal(
        {noon, "-o", scratch.at("depth.png"), "--threads", "3", "--bits", std::to_string(bits)},
        scratch);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const RasterImage depth = read_image_file(scratch.at("depth.png"));
    ASSERT_EQ(depth.width, 320);
    ASSERT_EQ(depth.height, 200);
    ASSERT_EQ(depth.channels, 2);
    const int top = bits == 16 ? 65535 : 255;
    ASSERT_EQ(depth.max_value, top);
    // The background plane is nearest (white); the letters' level, 4 pixels a repeat behind it,
    // black. Cell (20, 9) is background, cell (5, 4) a letter's stem; reveal places a pair's
    // depth at its midpoint, 16 + level pixels left of the map's cell. Both were read (opaque).
    const std::size_t background = (20 + 9 * 8 + 4) * 320 + 20 + 20 * 8 + 4 - 16;
    // The stem's row is 20 + 32 + 4 = 56 and its column 64 - 18 = 46, where 18 is 16 plus a level
    // of 2. The background above has level 0: row 96, column 184 - 16 = 168.
    const std::size_t stem = (20 + 4 * 8 + 4) * 320 + 20 + 5 * 8 + 4 - 18;
    // A pixel takes two samples, grey at 2 * i and alpha at 2 * i + 1.
    EXPECT_EQ(depth.samples[2 * background], top);
    // The allowance scales with the bit depth: 7 of 255, or 2047 of 65535.
    EXPECT_LE(depth.samples[2 * stem], top / 32);  // black, but for the read's own noise
    EXPECT_EQ(depth.samples[2 * background + 1], top);
    EXPECT_EQ(depth.samples[2 * stem + 1], top);
  }
  // A 16-bit PGM: grey alone.
  ASSERT_EQ(reveal({noon, "--bits", "16", "-o", scratch.at("depth.pgm")}, scratch).exit_status, 0);
  const RasterImage pgm = read_image_file(scratch.at("depth.pgm"));
  EXPECT_EQ(pgm.channels, 1);
  EXPECT_EQ(pgm.max_value, 65535);
  // The background pixel from above, but without the factor 2, as there is one sample a pixel.
  EXPECT_EQ(pgm.samples[(20 + 9 * 8 + 4) * 320 + 20 + 20 * 8 + 4 - 16], 65535);
}

// Uses a picture made by the program itself, with a fixed seed, so the reported separations and
// the read share can be compared as exact text.
TEST(RevealCommand, LeavesOutTheGuideBandAndSaysWhatItRead) {
  ScratchDirectory scratch;
  const std::string made = scratch.at("made.png");
  ASSERT_EQ(rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH,
                                      {"make", "--text", "HI", "--seed", "4", "-o", made}, scratch)
                .exit_status,
            0);
  const ChildResult run = reveal({made, "--verbose", "-o", scratch.at("depth.png")}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("100.0% of it read"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("separations 100.0 to 125.0 pixels"), std::string::npos) << run.err;
  const RasterImage depth = read_image_file(scratch.at("depth.png"));
  ASSERT_EQ(depth.channels, 2);
  // The guide band at the top (white, two squares) is unknown: transparent; the picture under it
  // is read.
  EXPECT_EQ(depth.samples[2 * (5 * depth.width + depth.width / 2) + 1], 0);
  // Row 400 lies below the band, so its middle pixel must be opaque, while row 5 above it is not.
  EXPECT_EQ(depth.samples[2 * (400 * depth.width + depth.width / 2) + 1], 255);
  // PGM has no alpha: the unknown guide band is written as far (black).
  ASSERT_EQ(reveal({made, "-o", scratch.at("depth.pgm")}, scratch).exit_status, 0);
  const RasterImage grey = read_image_file(scratch.at("depth.pgm"));
  ASSERT_EQ(grey.channels, 1);
  // Every seventh column of row 5 is enough to cover the band's width; the column is printed on
  // failure.
  for (int x = 0; x < grey.width; x += 7)
    ASSERT_EQ(grey.samples[5 * grey.width + x], 0) << x;
  int near = 0;
  // Adds up comparisons, so `near` counts the pixels at full white. More than 2% of the picture
  // must be white, which an empty or all-far result would miss.
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x)
      near += grey.samples[y * grey.width + x] == 255;
  EXPECT_GT(near, grey.width * grey.height / 50);  // the word, nearest
}

// A map of zeros has one depth throughout, so the stereogram repeats properly but hides nothing.
// The same input is run without and with --force.
TEST(RevealCommand, ForceWritesWhatItDoesNotTrustWithAWarning) {
  ScratchDirectory scratch;
  const std::string made = scratch.at("made.png"), map = scratch.at("flat.pgm");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program reads it.
  std::ofstream(map, std::ios::binary) << "P5 640 400 255\n" << std::string(640 * 400, '\0');
  ASSERT_EQ(rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH,
                                      {"make", map, "--guides", "none", "--seed", "4", "-o", made},
                                      scratch)
                .exit_status,
            0);
  const ChildResult refused = reveal({made, "-o", scratch.at("depth.png")}, scratch);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("no hidden shape: one plane"), std::string::npos) << refused.err;
  // Also a precondition for the last check: since the refused run left no file, the one found
  // there was written by the forced run.
  EXPECT_FALSE(fs::exists(scratch.at("depth.png")));
  const ChildResult forced = reveal({made, "--force", "-o", scratch.at("depth.png")}, scratch);
  EXPECT_EQ(forced.exit_status, 0);
  EXPECT_NE(forced.err.find("warning: no hidden shape"), std::string::npos) << forced.err;
  EXPECT_TRUE(fs::exists(scratch.at("depth.png")));
}

// Checks the structure of the colours rather than exact values, so it holds for changes in how the
// two views are drawn.
TEST(RevealCommand, WritesAnAnaglyph) {
  ScratchDirectory scratch;
  const ChildResult run = reveal({noon, "--anaglyph", "-o", scratch.at("glasses.png")}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const RasterImage anaglyph = read_image_file(scratch.at("glasses.png"));
  ASSERT_EQ(anaglyph.channels, 3);
  ASSERT_EQ(anaglyph.width * anaglyph.height, 320 * 200);
  // Green and blue carry the right eye's view, red the left's: two different views.
  int differ = 0;
  for (std::size_t i = 0; i < anaglyph.samples.size(); i += 3) {
    EXPECT_EQ(anaglyph.samples[i + 1], anaglyph.samples[i + 2]);
    differ += anaglyph.samples[i] != anaglyph.samples[i + 1];
  }
  // More than 6400 of the 64000 pixels must differ between the eyes. The same view in all three
  // channels would give 0.
  EXPECT_GT(differ, 320 * 200 / 10);
}

// Runs a table of cases, each with one thing wrong, and holds them to the same rules: status 2,
// one prefixed line that names the trouble, and no output file.
TEST(RevealCommand, RefusesBadInputWithOneLineAndNoFile) {
  ScratchDirectory scratch;
  // Returns the path, so a case can create its input inside its own argument list. All these files
  // are written while the table is built, before the first run.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(scratch.at(name), std::ios::binary) << bytes;
    return scratch.at(name);
  };
  // 60000 random bytes behind a valid header: a readable picture that has no repeat to find. The
  // fixed seed keeps it the same on each run.
  std::string noise = "P5 300 200 255\n";
  std::mt19937 random(3);
  for (int i = 0; i < 300 * 200; ++i)
    noise += static_cast<char>(random());
  std::string png;
  {
    // The whole golden file as bytes; one case writes its first half, so the signature is right
    // but the data ends early.
    std::ifstream in(noon, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;  // -o out.png is added unless given
    std::string message;            // a part of the line
  };
  // Sizes are chosen to reach one check each. The 100000 x 100000 file is a header without pixels,
  // so the limit must be reported ahead of the missing data. The 16385-wide one has all its pixels
  // and is a single pixel over.
  const std::vector<Case> cases = {
      {"noise", {write("noise.pgm", noise)}, "noise.pgm: not a stereogram: no repeating period"},
      {"blank", {write("blank.pgm", "P5 300 200 255\n" + std::string(60000, 'x'))}, "blank"},
      {"not an image", {write("words.txt", "just words")}, "not an image"},
      {"truncated PNG", {write("cut.png", png.substr(0, png.size() / 2))}, "bad PNG"},
      {"0 x 0", {write("empty.pgm", "P5 0 0 255\n")}, "no pixels"},
      {"too large", {write("huge.pgm", "P5 100000 100000 255\n")}, "over the limit"},
      {"too wide",
       {write("wide.pgm", "P5 16385 1 255\n" + std::string(16385, 'x'))},
       "16385 pixels wide, over the limit of 16384"},
      {"missing", {scratch.at("none.png")}, "cannot open"},
      {"no input", {}, "no input stereogram"},
      {"two inputs", {noon, noon}, "more than one input"},
      {"unknown option", {noon, "--fast"}, "unknown option '--fast'"},
      {"depth 0", {noon, "--depth", "0"}, "--depth '0'"},
      {"threads not a number", {noon, "--threads=many"}, "--threads 'many'"},
      {"eye separation", {noon, "--eye-separation", "2.5ft"}, "--eye-separation '2.5ft'"},
      {"twice", {noon, "--cross-eyed", "--cross-eyed"}, "--cross-eyed given more than once"},
      {"flag with a value", {noon, "--anaglyph=yes"}, "--anaglyph takes no value"},
      {"grey name for colour", {noon, "--anaglyph", "-o", scratch.at("out.pgm")}, "colour"},
      {"a format it does not write", {noon, "-o", scratch.at("out.jpg")}, "name ends in .png"},
      {"bits", {noon, "--bits", "12"}, "--bits '12': 8 or 16"},
      {"16 bits in a PPM", {noon, "--bits", "16", "-o", scratch.at("out.ppm")}, "--bits 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Cases about the output name bring their own -o and keep it; the others get a valid one, so
    // that a missing output is not what is refused.
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", scratch.at("out.png")});
    const ChildResult run = reveal(args, scratch);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first newline is the last character, so there is exactly one line. Empty text would
    // pass, as npos equals size() - 1 when the size is 0, but it fails the prefix check that
    // follows.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("rdot_stereogram: reveal: ")) << run.err;
    // All four names are checked after each case, whichever one it asked for. The directory is
    // shared, so a file left behind would fail the later cases too.
    EXPECT_FALSE(fs::exists(scratch.at("out.png")));
    EXPECT_FALSE(fs::exists(scratch.at("out.pgm")));
    EXPECT_FALSE(fs::exists(scratch.at("out.jpg")));
    EXPECT_FALSE(fs::exists(scratch.at("out.ppm")));
  }
  // Cannot be a row of the table, as the loop adds an -o where there is none.
  const ChildResult no_output = reveal({noon}, scratch);
  EXPECT_EQ(no_output.exit_status, 2);
  EXPECT_NE(no_output.err.find("no output"), std::string::npos) << no_output.err;
}

// Runs the command with its output thrown away; its exit status and peak resident memory in kB.
std::pair<int, long> status_and_peak_kb(const std::vector<std::string>& args) {
  // The program's path doubles as argv[0], which execv below also takes as the file to run.
  std::vector<std::string> all = {RDOT_STEREOGRAM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer to the strings in `all`, which must stay unchanged until execv. The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves without running the test process's exit handlers
    // or flushing its copied buffers, and 127 is the shell's status for a command that could not
    // be run.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // Reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest
  // peak among all children waited for so far, including earlier runs.
  wait4(pid, &status, 0, &usage);
  // A child ended by a signal gives -1, which cannot be mistaken for an exit status. On Linux
  // ru_maxrss is in kB.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST(RevealCommand, MemoryStaysWithinItsBoundForAWideShortPicture) {
  // 16384 x 16 with separations of 300 and 500 pixels: a row's matching alone would take over
  // 60 MB a thread. The bound: 64 MB and 32 bytes a pixel.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is measured without the sanitizers' shadow memory";
#endif
  ScratchDirectory scratch;
  const int width = 16384, height = 16;
  std::string map = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      map += static_cast<char>((x / 1000) % 2 ? 0 : 255);
  std::ofstream(scratch.at("map.pgm"), std::ios::binary) << map;
  ASSERT_EQ(
      rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH,
                                {"make", scratch.at("map.pgm"), "--planes", "300,500", "--guides",
                                 "none", "--seed", "2", "-o", scratch.at("wide.png")},
                                scratch)
          .exit_status,
      0);
  // Eight threads at over 60 MB each would come to more than 480 MB, so a cost per thread that is
  // not held down shows clearly against the bound.
  const auto [status, peak_kb] = status_and_peak_kb(
      {"reveal", scratch.at("wide.png"), "--threads", "8", "-o", scratch.at("depth.png")});
  EXPECT_EQ(status, 0);
  // For 16384 x 16 this is 65536 + 8192 = 73728 kB.
  EXPECT_LE(peak_kb, 64 * 1024 + 32L * width * height / 1024);
}

// An output that is the stereogram itself, by its own name, a hard link or a symbolic link, is
// refused before the work, as cp refuses: one line, status 2, the stereogram unchanged.
TEST(RevealCommand, RefusesToWriteOverItsInput) {
  ScratchDirectory scratch;
  // Works on a copy, so that a failure here cannot spoil the golden file for other tests.
  fs::copy_file(noon, scratch.at("s.png"));
  fs::create_hard_link(scratch.at("s.png"), scratch.at("hard.png"));
  // A relative target is resolved from the link's own directory, so both links stay inside the
  // scratch directory. The second one goes through the hard link.
  fs::create_symlink("s.png", scratch.at("soft.png"));
  fs::create_symlink("hard.png", scratch.at("s.pgm"));  // a grey picture's name for the same file
  const std::string stereogram = rdot::testing::read_file(noon);
  const std::vector<std::string> before = scratch.entries();
  // Pairs of input and output. They cover a link on either side and on both, and one output whose
  // ending asks for a different format than the input's.
  const std::pair<std::string, std::string> cases[] = {
      {"s.png", "s.png"},    {"s.png", "hard.png"},    {"s.png", "soft.png"},
      {"soft.png", "s.png"}, {"hard.png", "soft.png"}, {"soft.png", "s.pgm"},
  };
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(input + " -o " + output);
    const ChildResult run = reveal({scratch.at(input), "-o", scratch.at(output)}, scratch);
    EXPECT_EQ(run.exit_status, 2);
    // The whole text is compared: the message names the output as it was given, not the file a
    // link leads to.
    EXPECT_EQ(run.err, "rdot_stereogram: reveal: " + scratch.at(output) +
                           " is also the input; choose another -o\n");
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(rdot::testing::read_file(scratch.at("s.png")) == stereogram)
        << "the stereogram changed";
  }
  // No link was removed and no temporary or partial file was left by any of the runs.
  EXPECT_EQ(scratch.entries(), before);
}

// Help counts as success and goes to the output stream, not the error stream. The last string is
// the width limit that the refusal of a 16385-wide picture also names.
TEST(RevealCommand, HelpListsTheOptions) {
  ScratchDirectory scratch;
  const ChildResult run = reveal({"--help"}, scratch);
  EXPECT_EQ(run.exit_status, 0);
  for (const char* option : {"--output", "--anaglyph", "--cross-eyed", "--eye-separation", "--dpi",
                             "--depth", "--threads", "--bits", "--force", "--verbose", "16384"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace rdot
