// rdot_stereogram make as a user runs it: golden pictures, output bytes that depend only on the
// picture's arguments, and every kind of bad input refused with one line, status 2 and no file.

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "images.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::Child;
using rdot::testing::ChildResult;
using rdot::testing::missing_terminal;
using rdot::testing::PngImage;
using rdot::testing::read_file;
using rdot::testing::read_png;
using rdot::testing::ScratchDirectory;
using Output = rdot::testing::Stream;
namespace fs = std::filesystem;

// Runs the program's make command as a child process and checks what it leaves behind: exit
// status, error text, standard output and files. Tests write small maps, patterns and textures
// into a scratch directory, pass their arguments through the helper here, which puts the word make
// in front, and read the picture back. Tests that need exact pixels ask for PAM, whose samples lie
// uncompressed after a text header, and mostly use flat maps, where the repeat can be worked out
// by hand. Pictures whose random dots are compared use a fixed or recovered seed, since another
// seed gives other dots.
ChildResult make(const std::vector<std::string>& args, const ScratchDirectory& scratch,
                 Output output = Output::file) {
  std::vector<std::string> all = {"make"};
  all.insert(all.end(), args.begin(), args.end());
  return rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH, all, scratch, output);
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// child opens the file. Binary mode keeps newline bytes unchanged, and writing a std::string keeps
// the zero bytes it holds.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A sphere over the plane as a binary PGM.
std::string sphere_pgm(int width, int height, int max_value = 255) {
  // The newline after the maximum is the last header byte. The samples follow it directly, so
  // nothing more may be added here.
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                    std::to_string(max_value) + "\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The radius is 0.4 of the height, so the sphere leaves a tenth of the height free above and
      // below. A 500 x 300 map has its centre at (250, 150) and a radius of 120.
      const double dx = x - width / 2.0, dy = y - height / 2.0, r = height * 0.4;
      const double d = (dx * dx + dy * dy) / (r * r);
      // Here d is the squared distance from the centre over the squared radius, so the level falls
      // from the maximum at the centre to 0 at the rim. In the 500 x 300 map, x = 322 on the
      // middle row gives d = 0.36 and a level of 0.8 x 255 = 204. The test for d < 1 also keeps
      // the square root away from negative numbers.
      const int v = d < 1 ? static_cast<int>(std::sqrt(1 - d) * max_value) : 0;
      // A maximum above 255 needs two bytes a sample, high byte first: level 32767 is written as
      // 127, 255. With a smaller maximum only the low byte below is written.
      if (max_value > 255) out += static_cast<char>(v >> 8);
      out += static_cast<char>(v & 255);
    }
  }
  return out;
}

// The text chunk's value for keyword, from the raw file.
std::string text_chunk(const std::string& file, const std::string& keyword) {
  // The zero byte ends the keyword in the chunk, so including it stops a longer keyword that
  // begins the same way from matching.
  const std::string key = "tEXt" + keyword + std::string(1, '\0');
  const std::size_t at = file.find(key);
  // An absent chunk gives an empty string, which the caller's comparison with the expected command
  // then reports.
  if (at == std::string::npos) return "";
  // The four bytes before the chunk type hold the data length, high byte first. Each goes through
  // uint8_t because a plain char may be signed, and a byte of 128 or more would then spread ones
  // over the upper bits.
  const std::uint32_t length = (std::uint8_t(file[at - 4]) << 24) |
                               (std::uint8_t(file[at - 3]) << 16) |
                               (std::uint8_t(file[at - 2]) << 8) | std::uint8_t(file[at - 1]);
  // The length counts the keyword, its zero byte and the value, so the first two are taken off.
  // For the 15 letters of rdot_stereogram the value is 16 bytes shorter than the chunk's data.
  return file.substr(at + key.size(), length - keyword.size() - 1);
}

// Compares decoded sizes and colours rather than file bytes, so a change in PNG compression alone
// passes while one changed sample fails. The fixed seed makes the dots repeatable.
TEST(MakeCommand, GoldenPictures) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"text", {"--text", "HI", "--size", "320x200", "--dpi", "40", "--seed", "1"}},
      {"builtin", {"--builtin", "--size", "320x200", "--dpi", "40", "--seed", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = scratch.path() / "out.png";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string()});
    const ChildResult result = make(args, scratch);
    // A failed run stops the test here, because out.png would be missing, or left from the case
    // before.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const PngImage actual = read_png(out);
    const PngImage golden = read_png(fs::path(RDOT_GOLDEN_DIR) / (std::string(c.name) + ".png"));
    // An unreadable golden picture is reported by its own error instead of as a difference in
    // size.
    ASSERT_TRUE(golden.error.empty()) << golden.error;
    ASSERT_EQ(actual.width, golden.width);
    ASSERT_EQ(actual.height, golden.height);
    // The vectors are compared outside a gtest macro so that a failure does not print the samples.
    // The actual picture is copied out of the scratch directory to where it can be looked at.
    if (actual.rgb != golden.rgb) {
      fs::create_directories(RDOT_TEST_OUTPUT_DIR);
      fs::copy_file(out, fs::path(RDOT_TEST_OUTPUT_DIR) / (std::string(c.name) + ".actual.png"),
                    fs::copy_options::overwrite_existing);
      // This failure is not fatal, so the loop goes on and a single run can show both pictures
      // that differ.
      ADD_FAILURE() << "picture differs from the golden one; actual kept in "
                    << RDOT_TEST_OUTPUT_DIR;
    }
  }
}

TEST(MakeCommand, BytesDependOnTheArgumentsOnly) {
  ScratchDirectory scratch;
  const fs::path map = scratch.path() / "sphere.pgm";
  write_bytes(map, sphere_pgm(500, 300));
  // Gives the raw bytes of the file. The extension in the name picks the format, and the extra
  // options go after the common ones. The status uses EXPECT because ASSERT returns without a
  // value and cannot stand in a lambda that returns one.
  const auto run = [&](const std::string& name, std::vector<std::string> extra,
                       const char* seed = "7") {
    std::vector<std::string> args = {
        map.string(), "--seed", seed, "--dpi", "60", "-o", (scratch.path() / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult result = make(args, scratch);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return read_file(scratch.path() / name);
  };
  const std::string one = run("t1.png", {"--threads", "1"});
  // Two empty files would compare equal, so the comparisons below mean something only once this
  // one has content.
  ASSERT_FALSE(one.empty());
  for (const char* threads : {"2", "7", "16"})
    EXPECT_EQ(run(std::string("t") + threads + ".png", {"--threads", threads}), one) << threads;
  // With no --threads at all, the program's own choice of thread count must give the same bytes as
  // one thread.
  EXPECT_EQ(run("again.png", {}), one);
  // The counter-check: if the seed were ignored, the equalities above would hold for the wrong
  // reason.
  EXPECT_NE(run("other.png", {}, "8"), one);
  EXPECT_EQ(run("t16.pam", {"--threads", "16"}), run("t1.pam", {"--threads", "1"}));

  // The text chunk makes the same picture again.
  const std::string recorded = text_chunk(one, "rdot_stereogram");
  // The run was given --threads and -o, yet neither is recorded, since neither may change the
  // bytes. Options that were not given appear with their default values, so the line does not
  // depend on the defaults staying as they are. A changed default or a new recorded option has to
  // be entered here too.
  EXPECT_EQ(recorded,
            "make --seed 7 --dpi 60 --eye-separation 2.5in --depth 0.3333333333333333 --guides top "
            "--colours rdot '" +
                map.string() + "'");

  // Standard output gets the same bytes.
  const ChildResult piped =
      make({map.string(), "--seed", "7", "--dpi", "60", "-o", "-"}, scratch, Output::pipe);
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  // Equality covers the text chunk as well, so the recorded command cannot contain the output
  // name.
  EXPECT_EQ(piped.out, one);
}

// A hash of the image data of a PNG (its IDAT chunks, which hold no file names) or of the samples
// of a Netpbm file.
std::uint64_t image_data_hash(const std::string& file) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const auto add = [&](char c) { hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3u; };
  if (file.starts_with("\x89PNG")) {
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::size_t length = (std::size_t(std::uint8_t(file[at])) << 24) |
                                 (std::uint8_t(file[at + 1]) << 16) |
                                 (std::uint8_t(file[at + 2]) << 8) | std::uint8_t(file[at + 3]);
      if (file.compare(at + 4, 4, "IDAT") == 0) {
        for (std::size_t i = 0; i < length; ++i)
          add(file[at + 8 + i]);
      }
      at += 12 + length;
    }
  } else {
    for (std::size_t i = file.find("ENDHDR\n") + 7; i < file.size(); ++i)
      add(file[i]);
  }
  return hash;
}

// Pictures made as they are written, band by band, against the bytes the whole-picture maker
// wrote for the same arguments (recorded from it): tall pictures of many bands, rows wider than a
// band (65536 pixels of RGB), every stage of the depth rows (--size, --smoothing, --invert), and
// any thread count.
TEST(MakeCommand, StreamedPicturesKeepTheirBytes) {
  ScratchDirectory scratch;
  const fs::path map = scratch.path() / "tall.pgm";
  write_bytes(map, sphere_pgm(600, 2000));
  std::string pattern = "P6\n160 100\n255\n";
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      pattern += {static_cast<char>(x * 7 % 256), static_cast<char>(y * 5 % 256),
                  static_cast<char>(x * y % 256)};
    }
  }
  write_bytes(scratch.path() / "pattern.ppm", pattern);
  struct Case {
    std::vector<std::string> args;
    std::uint64_t hash;
  };
  const std::string tall = map.string();
  const std::string pattern_path = (scratch.path() / "pattern.ppm").string();
  const Case cases[] = {
      {{tall, "--seed", "3"}, 0xda8cfab475aee6eau},
      {{tall, "--seed", "3", "--size", "500x2600", "--smoothing", "3"}, 0xa204cef574cf721fu},
      {{tall, "--seed", "3", "--pattern", pattern_path, "--oversample", "2"}, 0x123efdbd0f1d12cdu},
      {{tall, "--seed", "3", "--format", "pam", "--x-begin", "centre"}, 0x3cedba5e6b9ba092u},
      {{"--builtin", "--seed", "4", "--size", "65536x24", "--oversample", "2", "--guides", "none"},
       0xf1f1215c7e424569u},
      {{"--text", "DEPTH", "--seed", "5", "--size", "3000x700", "--invert", "--smoothing", "2"},
       0xd689362ba8799dc4u},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "11"}) {
      std::vector<std::string> args = c.args;
      const bool pam = std::find(args.begin(), args.end(), "pam") != args.end();
      const fs::path out = scratch.path() / (pam ? "out.pam" : "out.png");
      args.insert(args.end(), {"--threads", threads, "-o", out.string()});
      SCOPED_TRACE(::testing::PrintToString(args));
      const ChildResult result = make(args, scratch);
      ASSERT_EQ(result.exit_status, 0) << result.err;
      const std::uint64_t hash = image_data_hash(read_file(out));
      EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
  }
}

// A map on standard input makes the picture the same map makes from its path, whether standard
// input is a regular file (read at offsets by the threads) or a pipe (read in order).
TEST(MakeCommand, StandardInputMakesThePathsPicture) {
  ScratchDirectory scratch;
  const fs::path map = scratch.path() / "map.pgm";
  write_bytes(map, sphere_pgm(700, 900));
  const ChildResult from_path =
      make({map.string(), "--seed", "2", "-o", scratch.at("a.png")}, scratch);
  ASSERT_EQ(from_path.exit_status, 0) << from_path.err;
  const std::uint64_t expected = image_data_hash(read_file(scratch.path() / "a.png"));
  for (const char* shell : {"exec \"$0\" make - --seed 2 -o b.png < map.pgm",
                            "cat map.pgm | \"$0\" make - --seed 2 -o b.png"}) {
    SCOPED_TRACE(shell);
    const ChildResult piped =
        rdot::testing::run_to_end("/bin/sh", {"-c", shell, RDOT_STEREOGRAM_PATH}, scratch);
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(image_data_hash(read_file(scratch.path() / "b.png")), expected);
  }
}

TEST(MakeCommand, DepthMapFormatsAgree) {
  // The same sphere as 8-bit PGM, 16-bit PGM and plain PGM gives nearly the same links: the same
  // picture where the depth rounds alike.
  ScratchDirectory scratch;
  write_bytes(scratch.path() / "eight.pgm", sphere_pgm(300, 200));
  // Plain PGM writes its samples as decimal text, so a maximum of 1000 needs no two-byte samples.
  // The map is only 3 x 2, and --size below stretches it a hundredfold each way to 300 x 200.
  std::string plain = "P2\n3 2\n1000\n0 500 1000\n1000 500 0\n";
  write_bytes(scratch.path() / "plain.pgm", plain);
  write_bytes(scratch.path() / "sixteen.pgm", sphere_pgm(300, 200, 65535));
  for (const char* name : {"eight.pgm", "sixteen.pgm"}) {
    const ChildResult r = make({(scratch.path() / name).string(), "--dpi", "30", "--seed", "1",
                                "-o", (scratch.path() / (std::string(name) + ".png")).string()},
                               scratch);
    EXPECT_EQ(r.exit_status, 0) << name << ": " << r.err;
  }
  const ChildResult small =
      make({(scratch.path() / "plain.pgm").string(), "--size", "300x200", "--dpi", "30", "--guides",
            "none", "-o", (scratch.path() / "plain.png").string()},
           scratch);
  EXPECT_EQ(small.exit_status, 0) << small.err;
  EXPECT_EQ(read_png(scratch.path() / "plain.png").width, 300);
  // Patterns: wide enough as it is, or fitted to the period (37 pixels at 30 dpi) when asked.
  write_bytes(scratch.path() / "narrow.pgm", sphere_pgm(20, 30));
  // The first pattern is 300 pixels wide and needs no fitting. The second is 20 wide, less than
  // the period of 37, and is accepted because --scale-pattern enlarges it.
  for (const std::vector<std::string>& pattern :
       {std::vector<std::string>{"--pattern", (scratch.path() / "eight.pgm").string()},
        std::vector<std::string>{"--pattern", (scratch.path() / "narrow.pgm").string(),
                                 "--scale-pattern"}}) {
    std::vector<std::string> args = {(scratch.path() / "eight.pgm").string(), "--dpi", "30", "-o",
                                     (scratch.path() / "patterned.png").string()};
    args.insert(args.end(), pattern.begin(), pattern.end());
    const ChildResult r = make(args, scratch);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_png(scratch.path() / "patterned.png").width, 300);
  }
}

// A colour map is read by its luma and a fully transparent pixel lies on the far plane, also
// with --invert: the same pictures as from grey maps holding those depths.
TEST(MakeCommand, ColourAndTransparentMapsMeanTheirDepth) {
  ScratchDirectory scratch;
  const int w = 300, h = 120;
  std::string grey, inverted, rgb, rgba;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The raised block covers columns 101 to 199 and rows 31 to 89, with levels from 40 to 40 +
      // 49 x 4 = 236. None of these is 0, so v == 0 marks the background below, and none inverts
      // to 0 either.
      const int v = (x > 100 && x < 200 && y > 30 && y < 90) ? 40 + (x % 50) * 4 : 0;
      grey += static_cast<char>(v);
      // Only the block is inverted: 40 becomes 215, while the background stays 0. That is what
      // --invert should give when the background is transparent and so remains on the far plane.
      inverted += static_cast<char>(v == 0 ? 0 : 255 - v);
      // With three equal channels the luma is the grey level itself, so no rounding separates this
      // map from the grey one.
      rgb += std::string(3, static_cast<char>(v));
      // Transparent pixels carry white, which would be near if alpha were ignored.
      rgba += v == 0 ? std::string("\xFF\xFF\xFF\x00", 4)
                     : std::string(3, static_cast<char>(v)) + '\xFF';
    }
  }
  const std::string size = std::to_string(w) + " " + std::to_string(h);
  write_bytes(scratch.path() / "grey.pgm", "P5\n" + size + "\n255\n" + grey);
  write_bytes(scratch.path() / "inverted.pgm", "P5\n" + size + "\n255\n" + inverted);
  write_bytes(scratch.path() / "colour.ppm", "P6\n" + size + "\n255\n" + rgb);
  write_bytes(scratch.path() / "alpha.pam",
              "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba);
  // The runs share one output file, which is decoded before the next run replaces it. The fixed
  // seed gives them the same dots, so pictures can differ only through the depths read from the
  // maps.
  const auto picture = [&](const std::string& map, std::vector<std::string> extra) {
    std::vector<std::string> args = {
        (scratch.path() / map).string(),      "--seed", "3", "--dpi", "30", "-o",
        (scratch.path() / "out.png").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult r = make(args, scratch);
    EXPECT_EQ(r.exit_status, 0) << map << ": " << r.err;
    return read_png(scratch.path() / "out.png").rgb;
  };
  const std::vector<std::uint8_t> expected = picture("grey.pgm", {});
  EXPECT_EQ(picture("colour.ppm", {}), expected);
  EXPECT_EQ(picture("alpha.pam", {}), expected);
  // Inversion must turn the opaque block and leave transparent pixels far. If alpha were applied
  // before inverting, the background would become near and the pictures would differ.
  EXPECT_EQ(picture("alpha.pam", {"--invert"}), picture("inverted.pgm", {}));
  EXPECT_NE(picture("grey.pgm", {"--invert"}),
            picture("inverted.pgm", {}));  // opaque black turns near
}

TEST(MakeCommand, BadInputOneLineStatusTwoNoFile) {
  ScratchDirectory scratch;
  const fs::path dir = scratch.path();
  write_bytes(dir / "text.png", "just some words\n");
  write_bytes(dir / "empty.pgm", "P5\n0 0\n255\n");
  write_bytes(dir / "huge.pgm", "P5\n100000 100000\n255\n");
  write_bytes(dir / "maxval0.pgm", "P5\n2 1\n0\n\1\1");
  write_bytes(dir / "maxval_over.pgm", "P5\n2 1\n65536\n\0\1\0\1");
  write_bytes(dir / "short16.pgm", "P5\n2 2\n65535\n\0\1\0");
  // A map whose last band is a byte short: its bands are read by the threads that make them.
  write_bytes(dir / "short8.pgm", sphere_pgm(400, 200).substr(0, 15 + 400 * 200 - 1));
  write_bytes(dir / "map.pgm", sphere_pgm(400, 200));
  write_bytes(dir / "narrow.pgm", sphere_pgm(40, 200));
  write_bytes(dir / "sliver.pgm", "P5\n1 70000\n255\n" + std::string(70000, '\x80'));
  // A real PNG, then cut short and with its pixels damaged.
  ASSERT_EQ(
      make({"--builtin", "--size", "200x120", "--dpi", "20", "-o", (dir / "good.png").string()},
           scratch)
          .exit_status,
      0);
  const std::string good = read_file(dir / "good.png");
  write_bytes(dir / "truncated.png", good.substr(0, good.size() / 2));
  std::string corrupt = good;
  for (std::size_t i = corrupt.find("IDAT") + 8; i < corrupt.find("IDAT") + 40; ++i)
    corrupt[i] = static_cast<char>(~corrupt[i]);
  write_bytes(dir / "corrupt.png", corrupt);
  const std::string map = (dir / "map.pgm").string();
  const std::string out = (dir / "out.png").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"not an image", {(dir / "text.png").string(), "-o", out}, "text.png"},
      // Rows are read as the picture is made: the header passes the picture's own checks, and
      // the damage is found on the way, with no file left.
      {"truncated PNG",
       {(dir / "truncated.png").string(), "--dpi", "20", "-o", out},
       "truncated.png"},
      {"corrupt PNG", {(dir / "corrupt.png").string(), "--dpi", "20", "-o", out}, "corrupt.png"},
      {"0 x 0", {(dir / "empty.pgm").string(), "-o", out}, "empty.pgm"},
      {"100000 x 100000", {(dir / "huge.pgm").string(), "-o", out}, "huge.pgm"},
      {"maxval 0", {(dir / "maxval0.pgm").string(), "-o", out}, "maxval0.pgm"},
      {"maxval 65536", {(dir / "maxval_over.pgm").string(), "-o", out}, "maxval_over.pgm"},
      {"8-bit samples cut short",
       {(dir / "short8.pgm").string(), "-o", out},
       "short8.pgm: truncated"},
      {"16-bit samples cut short",
       {(dir / "short16.pgm").string(), "--size", "400x200", "-o", out},
       "short16.pgm"},
      {"missing file", {(dir / "nothing.pgm").string(), "-o", out}, "nothing.pgm"},
      {"pattern narrower than the period",
       {map, "--pattern", (dir / "narrow.pgm").string(), "-o", out},
       "narrower than the far-plane period"},
      {"pattern too large once scaled",
       {map, "--pattern", (dir / "sliver.pgm").string(), "--scale-pattern", "-o", out},
       "would be over 67108864 pixels"},
      {"period as wide as the picture",
       {map, "--dpi", "400", "-o", out},
       "not narrower than the picture"},
      {"planes' period as wide as the picture",
       {map, "--planes", "100,400", "-o", out},
       "(400 pixels) is not narrower than the picture (400): lower FAR in --planes"},
      {"too low for guides", {map, "--size", "400x20", "-o", out}, "too low for guides"},
      {"contradictory options", {map, "--text", "HI", "-o", out}, "more than one depth map"},
      {"output in a missing folder", {map, "-o", (dir / "no" / "out.png").string()}, "no/out.png"},
      {"size over the limit", {map, "--size", "70000x70000", "-o", out}, "4294967296"},
      {"side over the limit", {map, "--size", "67108865x1", "-o", out}, "67108864"},
      {"beginning outside the picture",
       {map, "--x-begin", "400", "-o", out},
       "--x-begin 400 is not inside the picture (400 pixels wide)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = make(c.args, scratch);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.err.starts_with("rdot_stereogram: make: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_FALSE(fs::exists(out));
  }
  // A picture already there is kept as it was.
  write_bytes(out, "old");
  EXPECT_EQ(make({(dir / "truncated.png").string(), "-o", out}, scratch).exit_status, 2);
  EXPECT_EQ(read_file(out), "old");
  // And nothing else was left behind.
  std::vector<std::string> expected = {
      "corrupt.png", "empty.pgm",       "good.png",   "huge.pgm",     "map.pgm",
      "maxval0.pgm", "maxval_over.pgm", "narrow.pgm", "out.png",      "short16.pgm",
      "short8.pgm",  "sliver.pgm",      "text.png",   "truncated.png"};
  EXPECT_EQ(scratch.entries(), expected);
}

// The samples of one row of a PAM file, one byte each.
std::vector<std::uint8_t> pam_row(const std::string& file, int width, int row, int channels) {
  // ENDHDR and its newline are 7 bytes, and the samples start right after them. With 200 columns
  // of 3 channels, row 10 starts 6000 bytes into the samples.
  const std::size_t at = file.find("ENDHDR\n") + 7 + std::size_t(row) * width * channels;
  // A row that would run past the end of the file comes back empty, which is why callers check for
  // 200 x 3 = 600 bytes before they index it.
  if (at + std::size_t(width) * channels > file.size()) return {};
  return {file.begin() + static_cast<std::ptrdiff_t>(at),
          file.begin() + static_cast<std::ptrdiff_t>(at + std::size_t(width) * channels)};
}

// Where colouring begins: the fresh pixels of a flat map's mask are the period from there on.
TEST(MakeCommand, ColoursBeginWhereAsked) {
  ScratchDirectory scratch;
  // 200 x 20 samples of 0 put the whole map on the far plane, so one period holds for every
  // column.
  write_bytes(scratch.path() / "flat.pgm", "P5\n200 20\n255\n" + std::string(4000, '\0'));
  // 20 dpi: E = 50, a far-plane period of 25 pixels.
  for (const auto& [begin, first] : {std::pair{"centre", 100}, std::pair{"30", 30}}) {
    SCOPED_TRACE(begin);
    const fs::path out = scratch.path() / "mask.pam";
    const ChildResult r = make({(scratch.path() / "flat.pgm").string(), "--dpi", "20", "--mask",
                                "--guides", "none", "--x-begin", begin, "-o", out.string()},
                               scratch);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string file = read_file(out);
    const std::vector<std::uint8_t> row = pam_row(file, 200, 10, 3);
    ASSERT_EQ(row.size(), 600u);
    for (int x = 0; x < 200; ++x) {
      // Fresh pixels are black in the mask and linked ones white. Beginning at 30 makes columns 30
      // to 54 black, and the centre makes it 100 to 124. Pixels left of the beginning are white
      // too, because colouring also spreads to the left from there.
      ASSERT_EQ(row[3 * x], x >= first && x < first + 25 ? 0 : 255) << x;
    }
  }
}

// --tileable fits the far-plane period to the width and says so: at 20 dpi (25 pixels asked) a
// 260-pixel row takes 26, and a flat row then repeats every 26 pixels, round the seam too; a
// 256-pixel row has no divisor within a quarter of 25 (16 and 32), which is refused.
TEST(MakeCommand, TileableFitsThePeriodToTheWidth) {
  ScratchDirectory scratch;
  write_bytes(scratch.path() / "flat.pgm", "P5\n260 20\n255\n" + std::string(5200, '\0'));
  const fs::path out = scratch.path() / "tiled.pam";
  const ChildResult r = make({(scratch.path() / "flat.pgm").string(), "--dpi", "20", "--tileable",
                              "--guides", "none", "--verbose", "--seed", "3", "-o", out.string()},
                             scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("far-plane period 26.00"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--tileable: far-plane period 25.00 changed to 26.00, which divides the "
                       "width 260\n"),
            std::string::npos)
      << r.err;
  const std::vector<std::uint8_t> row = pam_row(read_file(out), 260, 10, 3);
  ASSERT_EQ(row.size(), 780u);
  int repeats_at_25 = 0;
  for (int x = 0; x < 260; ++x) {
    ASSERT_EQ(row[3 * x], row[3 * ((x + 26) % 260)]) << x;
    repeats_at_25 += row[3 * x] == row[3 * ((x + 25) % 260)];
  }
  EXPECT_LT(repeats_at_25, 200);

  write_bytes(scratch.path() / "narrow.pgm", "P5\n256 20\n255\n" + std::string(5120, '\0'));
  const fs::path refused = scratch.path() / "refused.pam";
  const ChildResult no = make({(scratch.path() / "narrow.pgm").string(), "--dpi", "20",
                               "--tileable", "-o", refused.string()},
                              scratch);
  EXPECT_EQ(no.exit_status, 2);
  EXPECT_EQ(no.err,
            "rdot_stereogram: make: --tileable: no far-plane period within a quarter of 25 pixels "
            "divides the width (256): choose another --size or --eye-separation\n");
  EXPECT_FALSE(fs::exists(refused));
  // Not tileable, the period stays as asked and nothing is said of it.
  const ChildResult plain = make({(scratch.path() / "narrow.pgm").string(), "--dpi", "20",
                                  "--guides", "none", "--verbose", "-o", refused.string()},
                                 scratch);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(plain.err.find("far-plane period 25.00"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("changed"), std::string::npos) << plain.err;
}

// --planes sets the separations themselves: on a flat map the mask's fresh pixels are exactly the
// first period, FAR pixels on the far plane and NEAR on the near one, whatever the dpi.
TEST(MakeCommand, PlanesAreTheSeparationsInPixels) {
  ScratchDirectory scratch;
  // Level 0 is the far plane and level 255 the near one, so these two maps single out one of the
  // two --planes numbers each.
  write_bytes(scratch.path() / "far.pgm", "P5\n200 4\n255\n" + std::string(800, '\0'));
  write_bytes(scratch.path() / "near.pgm", "P5\n200 4\n255\n" + std::string(800, '\xff'));
  struct Case {
    const char* map;
    const char* planes;
    const char* dpi;
    int period;
  };
  // NEAR comes first and FAR second in the option. The dpi values vary to show they have no say:
  // from the eye separation of 2.5in, 33 dpi would give a period of about 41 pixels, not the 30
  // asked for.
  for (const Case c : {Case{"far.pgm", "17,41", "100", 41}, Case{"near.pgm", "17,41", "100", 17},
                       Case{"far.pgm", "0,30", "33", 30}, Case{"near.pgm", "29,30", "250", 29}}) {
    SCOPED_TRACE(std::string(c.map) + " " + c.planes + " at " + c.dpi);
    const fs::path out = scratch.path() / "mask.pam";
    const ChildResult r = make({(scratch.path() / c.map).string(), "--planes", c.planes, "--dpi",
                                c.dpi, "--mask", "--guides", "none", "-o", out.string()},
                               scratch);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::uint8_t> row = pam_row(read_file(out), 200, 2, 3);
    ASSERT_EQ(row.size(), 600u);
    // Only the first period has nothing to its left to repeat. From x = period on, each pixel is
    // linked to the one a period before it.
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(row[3 * x], x < c.period ? 0 : 255) << x;
  }
}

// --guide-size N: two black N x N squares one far-plane period apart on the white band.
TEST(MakeCommand, GuidesOfTheAskedSize) {
  ScratchDirectory scratch;
  write_bytes(scratch.path() / "flat.pgm", "P5\n200 60\n255\n" + std::string(12000, '\0'));
  const fs::path out = scratch.path() / "guides.pam";
  // 20 dpi: a period of 25 pixels; the default size would be 4.
  const ChildResult r = make({(scratch.path() / "flat.pgm").string(), "--dpi", "20", "--guide-size",
                              "7", "-o", out.string()},
                             scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string file = read_file(out);
  std::vector<int> black_rows;
  std::vector<int> black_columns;
  // The squares are looked for in the top 14 rows. Rows without black add nothing, so the list of
  // rows shows where the squares begin and end.
  for (int y = 0; y < 14; ++y) {
    const std::vector<std::uint8_t> row = pam_row(file, 200, y, 3);
    ASSERT_EQ(row.size(), 600u);
    std::vector<int> black;
    for (int x = 0; x < 200; ++x) {
      if (row[3 * x] == 0) black.push_back(x);
      ASSERT_TRUE(row[3 * x] == 0 || row[3 * x] == 255) << x << "," << y;  // the band
    }
    if (!black.empty()) {
      black_rows.push_back(y);
      // Each black row replaces the columns of the one before, so the checks below measure the
      // lowest row of the squares.
      black_columns = black;
    }
  }
  EXPECT_EQ(black_rows, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  // Two squares of 7 columns give 14. The count must be right before the fixed indexes below are
  // used.
  ASSERT_EQ(black_columns.size(), 14u);
  // Seven rising columns whose first and last differ by 6 have no gap between them.
  EXPECT_EQ(black_columns[6] - black_columns[0], 6);
  EXPECT_EQ(black_columns[7] - black_columns[0], 25);
  // The pair is 25 + 7 = 32 pixels wide, which leaves 84 on either side: the squares cover columns
  // 84 to 90 and 109 to 115, and 84 + 115 + 1 = 200.
  EXPECT_EQ(black_columns[0] + black_columns[13] + 1, 200);  // centred
  // At 25 pixels the squares would meet and no longer be two marks, so a size equal to the period
  // is already refused.
  const ChildResult touching = make({(scratch.path() / "flat.pgm").string(), "--dpi", "20",
                                     "--guide-size", "25", "-o", out.string()},
                                    scratch);
  EXPECT_EQ(touching.exit_status, 2);
  EXPECT_NE(touching.err.find("not smaller than the far-plane period (25 pixels)"),
            std::string::npos)
      << touching.err;
}

// A mapped texture on a flat map (period 25): each chain is the columns equal modulo 25, and takes
// the mean of its texture colours other than the background (the corners' white by default).
TEST(MakeCommand, TextureColoursEachChainByItsMean) {
  ScratchDirectory scratch;
  write_bytes(scratch.path() / "flat.pgm", "P5\n200 20\n255\n" + std::string(4000, '\0'));
  // The texture, and the same at half its size.
  for (const int scale : {1, 2}) {
    std::string texture =
        "P6\n" + std::to_string(200 / scale) + " " + std::to_string(20 / scale) + "\n255\n";
    for (int y = 0; y < 20 / scale; ++y) {
      for (int x = 0; x < 200 / scale; ++x) {
        // At full size the red block covers columns 90 to 109 and rows 6 to 13. At half size it
        // covers 45 to 54 and 3 to 6, which doubles to exactly the same area, so the stretched
        // texture can match with no blended edge.
        const bool red = x >= 90 / scale && x < 110 / scale && y >= 6 / scale && y < 14 / scale;
        texture += red ? std::string{'\xc8', 0, 0} : std::string(3, '\xff');
      }
    }
    write_bytes(scratch.path() / (scale == 1 ? "texture.ppm" : "half.ppm"), texture);
  }
  const auto run = [&](const std::vector<std::string>& extra, const char* threads = "1",
                       const char* texture = "texture.ppm") {
    const fs::path out = scratch.path() / "textured.pam";
    std::vector<std::string> args = {(scratch.path() / "flat.pgm").string(),
                                     "--dpi",
                                     "20",
                                     "--guides",
                                     "none",
                                     "--threads",
                                     threads,
                                     "--texture",
                                     (scratch.path() / texture).string(),
                                     "-o",
                                     out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult r = make(args, scratch);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(out);
  };
  // One member of 8 lies on the red square unless x % 25 is 10 to 14. With the default (white)
  // background that member's red is the mean; with blue as the background, red and white blend:
  // (200 + 7 x 255) / 8 = 248 red, 7 x 255 / 8 = 223 green and blue.
  const std::string plain = run({}), blended = run({"--background", "#0000ff"});
  for (int y = 0; y < 20; ++y) {
    const std::vector<std::uint8_t> row = pam_row(plain, 200, y, 3);
    const std::vector<std::uint8_t> mixed = pam_row(blended, 200, y, 3);
    ASSERT_EQ(row.size(), 600u);
    ASSERT_EQ(mixed.size(), 600u);
    for (int x = 0; x < 200; ++x) {
      // Columns 90 to 99 leave remainders 15 to 24 and columns 100 to 109 leave 0 to 9, so the
      // chains with remainders 10 to 14 never touch the red block and stay white.
      const bool red = y >= 6 && y < 14 && (x % 25 < 10 || x % 25 >= 15);
      const std::vector<std::uint8_t> want =
          red ? std::vector<std::uint8_t>{200, 0, 0} : std::vector<std::uint8_t>{255, 255, 255};
      const std::vector<std::uint8_t> want_mixed =
          red ? std::vector<std::uint8_t>{248, 223, 223} : std::vector<std::uint8_t>{255, 255, 255};
      ASSERT_EQ(std::vector<std::uint8_t>(row.begin() + 3 * x, row.begin() + 3 * x + 3), want)
          << x << "," << y;
      ASSERT_EQ(std::vector<std::uint8_t>(mixed.begin() + 3 * x, mixed.begin() + 3 * x + 3),
                want_mixed)
          << x << "," << y;
    }
  }
  // The mean is taken over a whole row's chain, so the way rows are shared among threads must not
  // show.
  EXPECT_EQ(run({}, "16"), plain);
  // A texture of another size is stretched to the picture's, as the map is.
  EXPECT_EQ(run({}, "1", "half.ppm"), plain);
}

// --y-fill-shift N: beside a raised plate, pixels refilled after the first period see the pattern
// moved N rows down (same column), on top of --pattern-shift's; everything else stays as without.
TEST(MakeCommand, RefilledPixelsTakeTheShiftedPatternRow) {
  ScratchDirectory scratch;
  std::string map = "P5\n200 12\n255\n";
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 200; ++x)
      map += x >= 80 && x < 120 ? '\xff' : '\0';
  write_bytes(scratch.path() / "plate.pgm", map);
  // Each pattern pixel names itself: red holds its column and green its row. The picture then
  // tells which pattern pixel coloured each place. The 30 columns are enough for the period of 25.
  std::string pattern = "P6\n30 5\n255\n";
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 30; ++x)
      pattern += {static_cast<char>(x), static_cast<char>(y), '\7'};
  write_bytes(scratch.path() / "pattern.ppm", pattern);
  const auto run = [&](int down, int fill, const char* threads) {
    const fs::path out = scratch.path() / "refilled.pam";
    const std::string pattern_shift = "0," + std::to_string(down);
    const std::string fill_shift = std::to_string(fill);
    const ChildResult r = make(
        {(scratch.path() / "plate.pgm").string(), "--dpi", "20", "--guides", "none", "--pattern",
         (scratch.path() / "pattern.ppm").string(), "--pattern-shift", pattern_shift,
         "--y-fill-shift", fill_shift, "--threads", threads, "-o", out.string()},
        scratch);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(out);
  };
  // The % operator keeps the sign of a negative number, so 5 is added before the second one. For y
  // = 0 with shifts of 1 and 2, -3 gives row 2.
  const auto row_of = [](int y) { return (y % 5 + 5) % 5; };
  struct Case {
    int down;  // --pattern-shift 0,down
    int fill;  // --y-fill-shift
  };
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{0, -1}}) {
    SCOPED_TRACE(std::to_string(c.down) + " " + std::to_string(c.fill));
    // Both runs have the same --pattern-shift and differ only in the fill shift, so any difference
    // between them comes from refilled pixels.
    const std::string unshifted = run(c.down, 0, "1"), shifted = run(c.down, c.fill, "1");
    EXPECT_EQ(run(c.down, c.fill, "7"), shifted);
    int refilled = 0;
    for (int y = 0; y < 12; ++y) {
      const std::vector<std::uint8_t> a = pam_row(unshifted, 200, y, 3);
      const std::vector<std::uint8_t> b = pam_row(shifted, 200, y, 3);
      ASSERT_EQ(a.size(), 600u);
      ASSERT_EQ(b.size(), 600u);
      for (int x = 0; x < 200; ++x) {
        if (x < 25) {
          ASSERT_EQ(b[3 * x + 1], row_of(y - c.down)) << x << "," << y;  // the first period
        }
        ASSERT_EQ(a[3 * x], b[3 * x]) << x << "," << y;  // the column is kept
        // Equal rows mean the pixel was not refilled. This works because the shifts used, 2 and
        // -1, are not multiples of the pattern's 5 rows; a shift of 5 would look like none.
        if (a[3 * x + 1] == b[3 * x + 1]) continue;
        ++refilled;
        ASSERT_EQ(a[3 * x + 1], row_of(y - c.down)) << x << "," << y;
        // The two shifts add up. With both given as 1 and 2, a refilled pixel at y = 7 takes
        // pattern row 4, where the unshifted run takes row 6 % 5 = 1.
        ASSERT_EQ(b[3 * x + 1], row_of(y - c.down - c.fill)) << x << "," << y;
      }
    }
    // Asks for more than ten refilled pixels a row on average, so the checks above cannot pass by
    // finding none.
    EXPECT_GT(refilled, 12 * 10);
  }
}

// A pattern shifted in its own pixels, then magnified: the first period of a flat map shows it.
TEST(MakeCommand, PatternShiftedThenMagnified) {
  ScratchDirectory scratch;
  write_bytes(scratch.path() / "flat.pgm", "P5\n200 20\n255\n" + std::string(4000, '\0'));
  std::string pattern = "P6\n40 3\n255\n";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 40; ++x)
      pattern += {static_cast<char>(x), static_cast<char>(y), '\7'};
  write_bytes(scratch.path() / "pattern.ppm", pattern);
  const fs::path out = scratch.path() / "patterned.pam";
  const ChildResult r =
      make({(scratch.path() / "flat.pgm").string(), "--dpi", "20", "--guides", "none", "--pattern",
            (scratch.path() / "pattern.ppm").string(), "--pattern-shift", "5,1",
            "--magnify-pattern", "2", "-o", out.string()},
           scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string file = read_file(out);
  for (int y = 0; y < 20; ++y) {
    const std::vector<std::uint8_t> row = pam_row(file, 200, y, 3);
    ASSERT_EQ(row.size(), 600u);
    for (int x = 0; x < 25; ++x) {
      // Dividing by 2 undoes the magnification before the shift of 5 is taken off. Column 0 shows
      // pattern column 35, column 10 shows 0 and column 24 shows 7. Shifting after magnifying
      // would move the picture by 5 pixels instead of 10.
      ASSERT_EQ(row[3 * x], (x / 2 - 5 + 40) % 40) << x << "," << y;
      // Magnified, the pattern repeats every 6 rows: row 0 shows pattern row 2, row 2 shows row 0.
      // The 3 added keeps the remainder from going negative.
      ASSERT_EQ(row[3 * x + 1], (y % 6 / 2 - 1 + 3) % 3) << x << "," << y;
    }
  }
  // Magnified, a pattern narrower than the period becomes wide enough.
  write_bytes(scratch.path() / "narrow.ppm", "P6\n15 1\n255\n" + std::string(45, '\x40'));
  const std::vector<std::string> narrow = {(scratch.path() / "flat.pgm").string(),
                                           "--dpi",
                                           "20",
                                           "--guides",
                                           "none",
                                           "--pattern",
                                           (scratch.path() / "narrow.ppm").string(),
                                           "-o",
                                           out.string()};
  // At 15 pixels the pattern is narrower than the period of 25 and is refused. Doubled to 30 in
  // the next run, it is accepted, so the width is checked after magnifying.
  EXPECT_EQ(make(narrow, scratch).exit_status, 2);
  std::vector<std::string> magnified = narrow;
  magnified.insert(magnified.end(), {"--magnify-pattern", "2"});
  EXPECT_EQ(make(magnified, scratch).exit_status, 0);
  // Random dots are magnified too: 5 x 5 blocks across the fresh first period.
  const fs::path dots = scratch.path() / "dots.pam";
  ASSERT_EQ(make({(scratch.path() / "flat.pgm").string(), "--dpi", "20", "--guides", "none",
                  "--magnify-pattern", "5", "--seed", "4", "-o", dots.string()},
                 scratch)
                .exit_status,
            0);
  const std::string dot_file = read_file(dots);
  for (int y = 0; y < 20; ++y) {
    const std::vector<std::uint8_t> row = pam_row(dot_file, 200, y, 3);
    // Rounding y down to a multiple of 5 gives the top row of its block. The pixel at (12, 13) is
    // compared with the one at (10, 10).
    const std::vector<std::uint8_t> block_row = pam_row(dot_file, 200, y / 5 * 5, 3);
    ASSERT_EQ(row.size(), 600u);
    for (int x = 0; x < 25; ++x)
      ASSERT_EQ(row[3 * x], block_row[3 * (x / 5 * 5)]) << x << "," << y;
  }
}

// --maxval reaches the file: a 16-bit PPM whose samples are the 8-bit picture's, rescaled.
TEST(MakeCommand, MaxvalRescalesTheSamples) {
  ScratchDirectory scratch;
  const std::vector<std::string> base = {"--builtin", "--size", "200x120", "--dpi",
                                         "20",        "--seed", "3"};
  std::vector<std::string> eight = base, sixteen = base;
  eight.insert(eight.end(), {"-o", (scratch.path() / "eight.ppm").string()});
  sixteen.insert(sixteen.end(),
                 {"--maxval", "1000", "-o", (scratch.path() / "sixteen.ppm").string()});
  ASSERT_EQ(make(eight, scratch).exit_status, 0);
  const ChildResult r = make(sixteen, scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string a = read_file(scratch.path() / "eight.ppm");
  const std::string b = read_file(scratch.path() / "sixteen.ppm");
  const std::string a_header = "P6\n200 120\n255\n", b_header = "P6\n200 120\n1000\n";
  ASSERT_TRUE(a.starts_with(a_header));
  ASSERT_TRUE(b.starts_with(b_header));
  // Exact sizes show that nothing follows the samples and keep the indexes in the loop below
  // inside both strings.
  ASSERT_EQ(a.size() - a_header.size(), 200u * 120 * 3);
  ASSERT_EQ(b.size() - b_header.size(), 200u * 120 * 3 * 2);
  for (std::size_t i = 0; i < 200u * 120 * 3; ++i) {
    const int v = static_cast<std::uint8_t>(a[a_header.size() + i]);
    // Samples with a maximum above 255 take two bytes, high byte first, so sample i begins at byte
    // 2 x i.
    const int w = static_cast<std::uint8_t>(b[b_header.size() + 2 * i]) * 256 +
                  static_cast<std::uint8_t>(b[b_header.size() + 2 * i + 1]);
    // The value is rounded to the nearest, not cut off: 1 becomes 4 (3.92) and 200 becomes 784
    // (784.31). An exact half cannot occur with these two maxima, so the rule for ties does not
    // matter.
    ASSERT_EQ(w, std::lround(v * 1000 / 255.0)) << i;
  }
}

TEST(MakeCommand, HelpAndUsageErrors) {
  ScratchDirectory scratch;
  const ChildResult help = make({"--help"}, scratch, Output::pipe);
  EXPECT_EQ(help.exit_status, 0);
  for (const char* option : {"--size",           "--dpi",
                             "--eye-separation", "--depth",
                             "--cross-eyed",     "--seed",
                             "--colours",        "--pattern",
                             "--guides",         "--no-hidden-surface",
                             "--threads",        "--text",
                             "--builtin",        "--invert",
                             "--oversample",     "--tileable",
                             "--mask",           "--smoothing",
                             "--verbose",        "--x-begin",
                             "--pattern-shift",  "--magnify-pattern",
                             "--planes",         "--guide-size",
                             "--y-fill-shift",   "--texture",
                             "--background"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ChildResult bad = make({"--builtin"}, scratch);
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.err,
            "rdot_stereogram: make: no output: give -o FILE (or -o - for standard output) (see "
            "rdot_stereogram make --help)\n");
  // Binary output is refused on a terminal.
  if (const auto& missing = missing_terminal()) GTEST_SKIP() << "the terminal case: " << *missing;
  const ChildResult terminal = make({"--builtin", "-o", "-"}, scratch, Output::pty);
  EXPECT_EQ(terminal.exit_status, 2);
}

// True while the process has a file in folder open for writing that already holds bytes: the
// output's temporary file, with a name or without one.
bool writing_into(pid_t pid, const fs::path& folder) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(process + "/fd", error)) {
    std::error_code gone;
    const std::string file = fs::read_symlink(entry.path(), gone).string();
    if (gone || !file.starts_with(folder.string() + "/")) continue;
    std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
    std::string field;
    std::string flags;
    while (info >> field && field != "flags:") {
    }
    struct stat status {};
    if (info >> flags && (std::stoi(flags, nullptr, 8) & O_ACCMODE) == O_WRONLY &&
        ::stat(entry.path().c_str(), &status) == 0 && status.st_size > 0) {
      return true;
    }
  }
  return false;
}

// A run ended by a signal while it writes a large picture over an old one leaves the old file as
// it was and nothing else under any name; SIGKILL, which no handler sees, included.
TEST(MakeCommand, ASignalDuringTheWriteLeavesNothingBehind) {
  ScratchDirectory scratch;
  const fs::path folder = scratch.path() / "out";
  fs::create_directory(folder);
  const fs::path target = folder / "big.pam";
  write_bytes(target, "the old picture");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal));
    // 144 MB of samples, written a row at a time.
    rdot::testing::Launch launch =
        rdot::testing::program_launch(RDOT_STEREOGRAM_PATH, Output::dev_null, Output::dev_null);
    launch.argv.insert(launch.argv.end(), {"make", "--text", "HI", "--size", "6000x4000",
                                           "--maxval", "65535", "-o", target.string()});
    Child child(launch, scratch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool writing = false;
    while (!(writing = writing_into(child.pid(), folder)) && child.running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "the write was never seen: " << child.errors();
    ::kill(child.pid(), signal);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(60)), "signal " + std::to_string(signal))
        << child.errors();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.pam"});
    EXPECT_EQ(read_file(target), "the old picture");
  }
}

// An output that is one of the inputs (depth map, pattern or texture), by its own name, a hard
// link or a symbolic link, is refused before the work, as cp refuses: one line, status 2, every
// input unchanged and nothing new. Standard input is no file and never matches.
TEST(MakeCommand, RefusesToWriteOverAnInput) {
  ScratchDirectory scratch;
  const auto at = [&](const char* name) { return scratch.at(name); };
  const std::string map = sphere_pgm(300, 200);
  std::string texture = "P6\n300 200\n255\n";
  for (int i = 0; i < 300 * 200; ++i)
    texture += std::string{static_cast<char>(i), static_cast<char>(i / 300), '\x40'};
  write_bytes(at("d.pgm"), map);
  write_bytes(at("p.pgm"), map);
  write_bytes(at("t.ppm"), texture);
  fs::create_hard_link(at("d.pgm"), at("hard.pgm"));
  fs::create_symlink("d.pgm", at("soft.pgm"));
  fs::create_symlink("t.ppm", at("soft.ppm"));
  const std::vector<std::string> before = scratch.entries();
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{at("d.pgm")}, at("d.pgm")},
      {{at("d.pgm")}, at("hard.pgm")},
      {{at("d.pgm")}, at("soft.pgm")},
      {{at("soft.pgm")}, at("hard.pgm")},
      {{"--text", "HI", "--size", "300x200", "--pattern", at("p.pgm")}, at("p.pgm")},
      {{at("d.pgm"), "--pattern", at("p.pgm")}, at("hard.pgm")},
      {{at("d.pgm"), "--texture", at("t.ppm")}, at("soft.ppm")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "ppm", "-o", c.output});
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult result = make(args, scratch);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "rdot_stereogram: make: " + c.output + " is also the input; choose another -o\n");
    EXPECT_TRUE(read_file(at("d.pgm")) == map) << "the depth map changed";
    EXPECT_TRUE(read_file(at("p.pgm")) == map) << "the pattern changed";
    EXPECT_TRUE(read_file(at("t.ppm")) == texture) << "the texture changed";
    EXPECT_EQ(scratch.entries(), before);
  }

  // A file that happens to be named "-" is not standard input.
  write_bytes(at("-"), "old");
  rdot::testing::Launch launch =
      rdot::testing::program_launch(RDOT_STEREOGRAM_PATH, Output::file, Output::dev_null);
  launch.input_bytes = map;
  launch.argv.insert(launch.argv.end(), {"make", "-", "--format", "ppm", "-o", "./-"});
  Child child(launch, scratch);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(60)), "exit 0") << child.errors();
  EXPECT_TRUE(read_file(at("-")).starts_with("P6\n300 200\n"));
}

TEST(MakeCommand, VerboseShowsTheSeedThatMakesThePictureAgain) {
  ScratchDirectory scratch;
  const fs::path first = scratch.path() / "first.png";
  // No --seed is given, so the program picks one, and --verbose is the way to learn which.
  const ChildResult r =
      make({"--text", "A", "--size", "200x120", "--dpi", "20", "--verbose", "-o", first.string()},
           scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::size_t at = r.err.find("seed ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // The seed is the text between "seed " and the next comma: with the word found at 10 and the
  // comma at 20, the 5 characters from 15 on. A change in the wording or order of the verbose line
  // would break this.
  const std::string seed = r.err.substr(at + 5, r.err.find(',', at) - at - 5);
  const fs::path second = scratch.path() / "second.png";
  ASSERT_EQ(make({"--text", "A", "--size", "200x120", "--dpi", "20", "--seed", seed, "-o",
                  second.string()},
                 scratch)
                .exit_status,
            0);
  // The second run leaves out --verbose, so equal bytes also show that the option does not touch
  // the file.
  EXPECT_EQ(read_file(first), read_file(second));
}

}  // namespace
}  // namespace rdot
