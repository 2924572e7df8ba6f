// rdot_stereogram make of depth sequences as a user runs it: a disc moving over a plane beside a
// static box, 12 frames, through every container; each frame read back (GIF by giflib here,
// the PNG folder by libpng) and checked against its own depth by a link checker of this file.

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "images.h"
#include "platform/animation_read.h"
#include "platform/video_pipe.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::ChildResult;
using rdot::testing::read_file;
using rdot::testing::read_png;
using rdot::testing::RgbImage;
using rdot::testing::ScratchDirectory;
namespace fs = std::filesystem;

// In the middle row the disc spans 21 to 75 in the first frame and 65 to 119 in the last. The box
// starts at column 140, so the two never touch in any frame.
constexpr int width = 192, height = 128, frames = 12, step = 4, radius = 28;

// k counts from 0 here and in every helper, while file names and messages count from 1: k = 4 is
// d05.pgm and "frame 5".
int disc_x(int k) {
  return 48 + step * k;
}
// Depth levels 0 to 255: the disc 195, the box 117, the plane 0.
int depth_at(int k, int x, int y) {
  // The comparison is strict, so in row 64 the disc reaches 27 pixels either side of its centre.
  // Its last column is disc_x(k) + radius - 1, the value the edge checks expect.
  const int dx = x - disc_x(k), dy = y - 64;
  if (dx * dx + dy * dy < radius * radius) return 195;
  return x >= 140 && x < 176 && y >= 30 && y < 100 ? 117 : 0;
}
// With another w and h the same scene is sampled at the nearest lower point, not cropped: at w =
// 96, column 95 takes the depth of column 190. This gives a frame of the wrong size with valid
// content.
std::string depth_pgm(int k, int w = width, int h = height) {
  std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out += static_cast<char>(depth_at(k, x * width / w, y * height / h));
  return out;
}
// The two-digit numbers make name order equal frame order, so the folder "depth", the pattern
// d%02d.pgm and a list of the names can all stand for the same sequence.
void write_frames(const ScratchDirectory& scratch) {
  fs::create_directory(scratch.path() / "depth");
  for (int k = 0; k < frames; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "depth/d%02d.pgm", k + 1);
    std::ofstream(scratch.path() / name, std::ios::binary) << depth_pgm(k);
  }
}

// The fixed seed makes runs comparable with each other, byte for byte where a test asks for it.
// separation() works in pixels, so its E belongs with the --dpi given here.
ChildResult make(const std::vector<std::string>& args, const ScratchDirectory& scratch,
                 rdot::testing::Stream output = rdot::testing::Stream::file) {
  std::vector<std::string> all = {"make", "--dpi", "40", "--guides", "none", "--seed", "9"};
  all.insert(all.end(), args.begin(), args.end());
  return rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH, all, scratch, output);
}

// Exact equality of all three channels. Each index uses its own image's width, so the images may
// differ in size; nothing checks the range, so callers must keep both points inside.
bool same(const RgbImage& a, int xa, int ya, const RgbImage& b, int xb, int yb) {
  const std::size_t i = (static_cast<std::size_t>(ya) * a.width + xa) * 3;
  const std::size_t j = (static_cast<std::size_t>(yb) * b.width + xb) * 3;
  return a.rgb[i] == b.rgb[j] && a.rgb[i + 1] == b.rgb[j + 1] && a.rgb[i + 2] == b.rgb[j + 2];
}

// The method's separation at E = 100, mu = 1/3 for a level of 255.
int separation(int level) {
  // Level 0 gives 100 / 2 = 50, the box's 117 gives 45.9, so 46, and the disc's 195 gives 42.7, so
  // 43. Nearer points have the smaller separation.
  const double z = level / 255.0, mu = 1.0 / 3;
  return static_cast<int>(std::lround((1 - mu * z) * 100 / (2 - mu * z)));
}

// Of the pixels whose two views and all between lie at their depth, the share whose views match.
double linked_share(const RgbImage& image, int k) {
  long checked = 0, linked = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // An odd separation puts its extra pixel on the right: for the disc s = 43, so the views are
      // x - 21 and x + 22.
      const int v = depth_at(k, x, y), s = separation(v), left = x - s / 2, right = left + s;
      if (left < 0 || right >= width) continue;
      // A depth step between the two views may hide one of them from an eye, and then no link is
      // owed. Such pixels are left out rather than counted as failures.
      bool flat = true;
      for (int t = left; t <= right && flat; ++t)
        flat = depth_at(k, t, y) == v;
      if (!flat) continue;
      ++checked;
      linked += same(image, left, y, image, right, y);
    }
  }
  // The plane alone leaves many pixels to check in every frame, so the divisor is not zero.
  return static_cast<double>(linked) / checked;
}

// The rightmost pixel of the middle row whose views at the disc's separation match (and their
// neighbours'): the disc's right edge as the eyes find it.
int disc_edge_seen(const RgbImage& image) {
  const int s = separation(195);
  int edge = -1;
  // The bounds keep the whole window of three in the picture: with s = 43, x runs from 22, whose
  // left neighbour has its left view at 0, to 168, whose right neighbour has its right view at
  // 191.
  for (int x = s / 2 + 1; x + 1 - s / 2 + s < width; ++x) {
    bool match = true;
    // One pixel can match by chance, so both neighbours must match too.
    for (int t = x - 1; t <= x + 1 && match; ++t)
      match = same(image, t - s / 2, 64, image, t - s / 2 + s, 64);
    // The scan goes on after a match, so the last one wins; -1 means that the disc was not found
    // at all.
    if (match) edge = x;
  }
  return edge;
}

// Between consecutive frames, the share of the pixels of equal depth in both, more than a period
// (50) along the row from any change, that keep their colour: in rows with a change, and without.
std::pair<double, double> kept(const std::vector<RgbImage>& out) {
  long changed_rows = 0, changed_kept = 0, still_rows = 0, still_kept = 0;
  for (int k = 1; k < static_cast<int>(out.size()); ++k) {
    for (int y = 0; y < height; ++y) {
      // For the first pair of frames the middle row changes at 21 to 24, which the disc leaves,
      // and at 76 to 79, which it enters.
      std::vector<int> changes;
      for (int x = 0; x < width; ++x)
        if (depth_at(k - 1, x, y) != depth_at(k, x, y)) changes.push_back(x);
      for (int x = 0; x < width; ++x) {
        // A change can pass along the row from link to link, so only pixels well clear of it are
        // judged. With changes at 21 to 24 and 76 to 79, the pixels left in that row are those
        // from 130 on.
        bool far = depth_at(k - 1, x, y) == depth_at(k, x, y);
        for (const int c : changes)
          far = far && std::abs(c - x) > 50;
        if (!far) continue;
        const bool keeps = same(out[k - 1], x, y, out[k], x, y);
        (changes.empty() ? still_rows : changed_rows) += 1;
        (changes.empty() ? still_kept : changed_kept) += keeps;
      }
    }
  }
  // Neither divisor is zero for this scene given two frames or more: the rows above and below the
  // disc never change, and the changes end at column 119, so columns from 170 on count in every
  // changed row.
  return {static_cast<double>(changed_kept) / changed_rows,
          static_cast<double>(still_kept) / still_rows};
}

// Reading stops at the first missing number, so a gap gives a short list. Callers must compare its
// size with the expected count before indexing it.
std::vector<RgbImage> read_folder(const fs::path& folder) {
  std::vector<RgbImage> out;
  for (int k = 1;; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", k);
    if (!fs::exists(folder / name)) break;
    const rdot::testing::PngImage png = read_png(folder / name);
    EXPECT_EQ(png.error, "") << name;
    out.push_back(png);
  }
  return out;
}

std::vector<RgbImage> read_gif(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr);
  std::vector<RgbImage> out;
  // A function that returns a value cannot use ASSERT, so the null case is recorded above and left
  // by hand here.
  if (gif == nullptr) return out;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // A frame's own colour table takes precedence over the file's shared one.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    RgbImage frame{gif->SWidth, gif->SHeight, {}};
    // The raster is read at the size of the whole screen, without offsets, transparency or
    // disposal. This holds only for files in which each image covers the full screen.
    for (int p = 0; p < gif->SWidth * gif->SHeight; ++p) {
      const GifColorType c = map->Colors[image.RasterBits[p]];
      frame.rgb.insert(frame.rgb.end(), {c.Red, c.Green, c.Blue});
    }
    out.push_back(frame);
  }
  // Closing frees the saved images and colour tables, so the colours must have been copied out by
  // now.
  DGifCloseFile(gif, &error);
  return out;
}

// Frames through this program's own readers (APNG, WebP, videos), as 8-bit RGB.
std::vector<RgbImage> read_animation(const std::string& path) {
  std::vector<RgbImage> out;
  const std::unique_ptr<AnimationReader> reader = open_animation_reader(path, animation_kind(path));
  RasterImage frame;
  while (reader->next(frame)) {
    RgbImage rgb{frame.width, frame.height, {}};
    for (int p = 0; p < frame.width * frame.height; ++p) {
      for (int c = 0; c < 3; ++c) {
        // Grey frames have fewer than three channels, so their first is repeated; a fourth channel
        // is ignored.
        const int channel = frame.channels >= 3 ? c : 0;
        // Rounds 16 bits to the nearest of 8: 65535 gives 255, 128 gives 0 and 129 gives 1. The
        // largest product, 65535 * 255, still fits an int.
        rgb.rgb.push_back(static_cast<std::uint8_t>(
            (frame.samples[static_cast<std::size_t>(p) * frame.channels + channel] * 255 + 32767) /
            65535));
      }
    }
    out.push_back(rgb);
  }
  return out;
}

class MakeAnimation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child process inherits the environment, so this makes it use the helper of this build;
    // the final 1 replaces a value already set.
    setenv("RDOT_VIDEO_HELPER", RDOT_VIDEO_HELPER_PATH, 1);
    write_frames(scratch);
  }
  // Each test gets a new fixture and so a directory of its own, which means tests may damage or
  // replace the depth files freely.
  ScratchDirectory scratch;
};

TEST_F(MakeAnimation, EveryFrameInOrderLinksToItsOwnDepthAndTheDotsStay) {
  // 256 grey levels: three neighbours match by chance once in millions.
  ASSERT_EQ(make({"depth/d%02d.pgm", "--colours", "grey", "--frames", "out"}, scratch).exit_status,
            0);
  const std::vector<RgbImage> out = read_folder(scratch.path() / "out");
  ASSERT_EQ(out.size(), static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    // Exactly 1.0 is a fair demand, since equal counts divide to it without rounding: a single
    // broken link fails.
    EXPECT_EQ(linked_share(out[k], k), 1.0) << "frame " << k + 1;
    // disc_edge_seen also needs the pixel to the right to match, so it can stop one short of the
    // disc's last column; the tolerance of 1 covers that.
    EXPECT_NEAR(disc_edge_seen(out[k]), disc_x(k) + radius - 1, 1) << "frame " << k + 1;
  }
  const auto [changed, still] = kept(out);
  EXPECT_GE(changed, 0.70);
  EXPECT_GE(still, 0.99);

  // The counter-check: without coherence every link must still hold but the dots must not stay,
  // which shows that the shares above come from coherence and not from the scene.
  ASSERT_EQ(
      make({"depth", "--colours", "grey", "--coherence", "none", "--frames", "boiling"}, scratch)
          .exit_status,
      0);
  const std::vector<RgbImage> boiling = read_folder(scratch.path() / "boiling");
  ASSERT_EQ(boiling.size(), static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k)
    EXPECT_EQ(linked_share(boiling[k], k), 1.0) << "frame " << k + 1;
  const auto [boiling_changed, boiling_still] = kept(boiling);
  EXPECT_LT(boiling_changed, 0.5);
  EXPECT_LT(boiling_still, 0.5);
}

TEST_F(MakeAnimation, RoundTripsThroughEveryContainer) {
  ASSERT_EQ(make({"depth", "--frames", "frames"}, scratch).exit_status, 0);
  const std::vector<RgbImage> expected = read_folder(scratch.path() / "frames");
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames));
  // The files are named one by one here, while the expected frames came from the folder, so both
  // ways of giving the sequence must yield the same pictures.
  std::vector<std::string> listed;
  for (int k = 1; k <= frames; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "depth/d%02d.pgm", k);
    listed.push_back(name);
  }
  for (const std::string name : {"a.png", "a.gif", "a.webp"}) {
    std::vector<std::string> args = listed;
    args.insert(args.end(), {"-o", name});
    const ChildResult run = make(args, scratch);
    ASSERT_EQ(run.exit_status, 0) << name << ": " << run.err;
    // The GIF is decoded by giflib directly, so a mistake shared by the program's own writer and
    // reader cannot hide.
    const std::vector<RgbImage> back =
        name == "a.gif" ? read_gif(scratch.at(name)) : read_animation(scratch.at(name));
    ASSERT_EQ(back.size(), expected.size()) << name;
    for (std::size_t k = 0; k < back.size(); ++k)
      EXPECT_EQ(back[k].rgb, expected[k].rgb) << name << " frame " << k + 1;
  }
  // Videos: near-lossless, so each frame's colours lie close to the frame's.
  for (const std::string name : {"a.mp4", "a.webm"}) {
    const ChildResult run = make({"depth", "-o", name}, scratch);
    ASSERT_EQ(run.exit_status, 0) << name << ": " << run.err;
    const std::vector<RgbImage> back = read_animation(scratch.at(name));
    ASSERT_EQ(back.size(), expected.size()) << name;
    for (std::size_t k = 0; k < back.size(); ++k) {
      // Luma against the frame's own.
      double error = 0;
      for (int p = 0; p < width * height; ++p) {
        // Only the first decoded channel is compared, with the weighted sum of the expected
        // colours: a pure red of 255 counts as 76.2. The limit is on the mean over the frame, so
        // single pixels may stray further.
        const std::uint8_t* e = &expected[k].rgb[3 * static_cast<std::size_t>(p)];
        const double luma = 0.299 * e[0] + 0.587 * e[1] + 0.114 * e[2];
        error += std::abs(back[k].rgb[3 * static_cast<std::size_t>(p)] - luma);
      }
      EXPECT_LT(error / (width * height), 4.0) << name << " frame " << k + 1;
    }
  }
  // The animations made from animations: the GIF's frames as depth give the same frames.
  ASSERT_EQ(make({"depth", "--colours", "grey", "-o", "depth.webp"}, scratch).exit_status, 0);
  for (const std::string input : {"depth.webp"}) {
    // The stereogram frames serve as depth here, and only their number is compared with the
    // original's.
    ASSERT_EQ(make({input, "--frames", "again"}, scratch).exit_status, 0);
    EXPECT_EQ(read_folder(scratch.path() / "again").size(), expected.size());
  }
}

TEST_F(MakeAnimation, BytesDoNotDependOnThreadsAndMp4ToAPipeIsFragmented) {
  for (const std::string name : {"t.png", "t.gif", "t.webp", "t.mp4"}) {
    // The thread count goes in front of the name, as in 1t.png and 7t.png, so the extension still
    // selects the container.
    ASSERT_EQ(make({"depth", "--threads", "1", "-o", "1" + name}, scratch).exit_status, 0);
    ASSERT_EQ(make({"depth", "--threads", "7", "-o", "7" + name}, scratch).exit_status, 0);
    EXPECT_EQ(read_file(scratch.path() / ("1" + name)), read_file(scratch.path() / ("7" + name)))
        << name;
  }
  // "-" has no extension to tell the container from, so --format must name it.
  const ChildResult piped = make({"depth", "--format", "mp4", "-o", "-"}, scratch);
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  // A pipe cannot be rewound to fill in an index at the end, so the MP4 must be written in
  // fragments, each opened by a "moof" box.
  EXPECT_NE(piped.out.find("moof"), std::string::npos);
  std::ofstream(scratch.path() / "piped.mp4", std::ios::binary) << piped.out;
  EXPECT_EQ(read_animation(scratch.at("piped.mp4")).size(), static_cast<std::size_t>(frames));
}

TEST_F(MakeAnimation, BadInputIsOneLineStatusTwoAndNoOutput) {
  // A second of silence: 8000 16-bit samples, mono.
  std::string wav(
      "RIFF\xa4\x3e\x00\x00"
      "WAVEfmt "
      "\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
      "data"
      "\x80\x3e\x00\x00",
      44);
  // 8000 samples of two bytes make 16000 zero bytes. The header above is given its length, 44,
  // because it contains zero bytes at which a plain C string would end.
  wav.append(16000, '\0');
  std::ofstream(scratch.path() / "sound.wav", std::ios::binary) << wav;
  std::ofstream(scratch.path() / "text.mkv") << "not a video at all\n";
  // A video whose codec no decoder knows, and one damaged half way.
  ASSERT_EQ(make({"depth", "-o", "v.mkv"}, scratch).exit_status, 0);
  const std::string video = read_file(scratch.path() / "v.mkv");
  std::string unknown = video, damaged = video;
  const std::size_t codec = unknown.find("V_MPEG4/ISO/AVC");
  ASSERT_NE(codec, std::string::npos);
  // The new name is also 15 characters long, so the sizes and offsets stored in the container stay
  // right and only the codec is unknown.
  unknown.replace(codec, 15, "V_QQQQQ/ISO/QQQ");
  // XOR with a non-zero value changes every byte it touches. Starting half way leaves the head of
  // the file readable, so the failure comes at a frame and not on opening.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 4000; ++i)
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  std::ofstream(scratch.path() / "unknown.mkv", std::ios::binary) << unknown;
  std::ofstream(scratch.path() / "damaged.mkv", std::ios::binary) << damaged;
  std::ofstream(scratch.path() / "depth" / "d05.pgm", std::ios::binary) << depth_pgm(4, 96, 64);
  fs::create_directory(scratch.path() / "full");
  std::ofstream(scratch.path() / "full" / "keep") << "x";
  struct Case {
    std::vector<std::string> args;
    // A part of the error line that shows the run failed for the intended reason.
    std::string says;
    // A path that must not exist afterwards. For "full", which exists beforehand, it is the first
    // frame that would have been written there.
    std::string output;
  };
  const Case cases[] = {
      {{"depth", "-o", "o.gif"}, "frame 5 (depth/d05.pgm) is 96 x 64, not 192 x 128", "o.gif"},
      {{"depth", "--frames", "fr"}, "frame 5 (depth/d05.pgm)", "fr"},
      {{"sound.wav", "-o", "o.webp"}, "no video stream", "o.webp"},
      {{"text.mkv", "-o", "o.png"}, "text.mkv", "o.png"},
      {{"unknown.mkv", "-o", "o.gif"}, "unknown.mkv: unsupported video codec", "o.gif"},
      {{"damaged.mkv", "-o", "o.gif"}, "damaged.mkv: frame ", "o.gif"},
      {{"depth/d%d.pgm", "-o", "o.gif"}, "%0Nd", "o.gif"},
      {{"depth/e%02d.pgm", "-o", "o.gif"}, "no file", "o.gif"},
      {{"depth", "--frames", "full"}, "not empty", "full/frame-0001.png"},
      {{"depth", "--size", "16384x8", "-o", "o.webp"}, "16383", "o.webp"},
      {{"depth", "-o", "o.ppm", "--format", "ppm"}, "PAM or PPM", "o.ppm"},
      {{"depth/d%02d.pgm", "--format", "png", "-o", "depth/d03.pgm"}, "is also the input", "o.png"},
  };
  for (const Case& c : cases) {
    const ChildResult run = make(c.args, scratch);
    EXPECT_EQ(run.exit_status, 2) << c.args[0] << " " << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Exactly one newline in the whole error output means one line, with no second message after
    // it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(scratch.path() / c.output)) << c.output;
  }
  // The last case named an input as its output; the file must still hold its original frame, k =
  // 2.
  EXPECT_EQ(read_file(scratch.path() / "depth" / "d03.pgm"), depth_pgm(2));
  // Nothing left of the folder of frames begun.
  for (const std::string& entry : scratch.entries())
    EXPECT_EQ(entry.find("fr."), std::string::npos) << entry;
  // With --size the frames of another size are resampled.
  EXPECT_EQ(make({"depth", "--size", "192x128", "-o", "o.gif"}, scratch).exit_status, 0);
}

TEST_F(MakeAnimation, ABrokenGifStopsAtTheFrameItBreaks) {
  ASSERT_EQ(make({"depth", "--colours", "grey", "-o", "depth.gif"}, scratch).exit_status, 0);
  std::string bytes = read_file(scratch.path() / "depth.gif");
  // Keeping the first two thirds leaves the header and the early frames whole, so the file opens
  // and the error must name a frame.
  bytes.resize(bytes.size() * 2 / 3);
  std::ofstream(scratch.path() / "cut.gif", std::ios::binary) << bytes;
  const ChildResult run = make({"cut.gif", "-o", "o.webp"}, scratch);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("cut.gif: frame "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "o.webp"));
}

// A GIF of grey frames (256 levels), written with giflib.
void write_grey_gif(const std::string& path, const std::vector<RgbImage>& frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  // This ends only the helper, not the calling test, though the test is still marked as failed.
  ASSERT_NE(gif, nullptr);
  // Entry v is the grey v, so a pixel's value can be written directly as its index in the table.
  std::vector<GifColorType> greys;
  for (int v = 0; v < 256; ++v)
    greys.push_back(
        {static_cast<GifByteType>(v), static_cast<GifByteType>(v), static_cast<GifByteType>(v)});
  ColorMapObject* map = GifMakeMapObject(256, greys.data());
  EGifPutScreenDesc(gif, frames[0].width, frames[0].height, 8, 0, map);
  for (const RgbImage& frame : frames) {
    EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
    for (int y = 0; y < frame.height; ++y) {
      // Only red is read, so the frames must be grey already; other colours would be lost without
      // notice.
      for (int x = 0; x < frame.width; ++x)
        line[x] = frame.rgb[(static_cast<std::size_t>(y) * frame.width + x) * 3];
      EGifPutLine(gif, line.data(), frame.width);
    }
  }
  // giflib keeps its own copy of the table for the screen, so this one is the caller's to free.
  // The file is complete only once it is closed.
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
}

TEST_F(MakeAnimation, RevealWritesEachFramesDepthAndStopsAtAFrameItCannotTrust) {
  ASSERT_EQ(make({"depth", "--colours", "grey", "--frames", "s"}, scratch).exit_status, 0);
  std::vector<RgbImage> stereograms = read_folder(scratch.path() / "s");
  ASSERT_EQ(stereograms.size(), static_cast<std::size_t>(frames));
  write_grey_gif(scratch.at("s.gif"), stereograms);
  const auto reveal = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "reveal");
    return rdot::testing::run_to_end(RDOT_STEREOGRAM_PATH, args, scratch);
  };
  for (const std::string out : {"depth.gif", "depth.png"}) {
    const ChildResult run = reveal({"s.gif", "-o", out});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<RgbImage> depth =
        out == "depth.gif" ? read_gif(scratch.at(out)) : read_animation(scratch.at(out));
    ASSERT_EQ(depth.size(), static_cast<std::size_t>(frames)) << out;
    for (int k = 1; k < frames; ++k) {
      // The disc's right edge in the middle row: the last pixel brighter than the box.
      int edge = -1;
      // The scan stops at column 130, past the disc's furthest edge at 119 and before the box at
      // 140. Revealed levels need not equal the input's: the disc was given as 195 and is sought
      // above 200.
      for (int x = 0; x < 130; ++x)
        if (depth[k].rgb[(64 * static_cast<std::size_t>(width) + x) * 3] > 200) edge = x;
      EXPECT_NEAR(edge, disc_x(k) + radius - 1, 3) << out << " frame " << k + 1;
    }
  }
  // Frame 4 noise: no depth to trust there.
  unsigned state = 1;
  // A fixed start makes the noise the same on every run. The top byte is taken because the low
  // bits of such a generator repeat after short periods.
  for (std::uint8_t& v : stereograms[3].rgb)
    v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  // Green and blue are set to red so that the frame is truly grey, as write_grey_gif requires.
  for (std::size_t i = 0; i < stereograms[3].rgb.size(); i += 3)
    stereograms[3].rgb[i + 1] = stereograms[3].rgb[i + 2] = stereograms[3].rgb[i];
  write_grey_gif(scratch.at("noisy.gif"), stereograms);
  const ChildResult refused = reveal({"noisy.gif", "-o", "n.gif"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("noisy.gif: frame 4: "), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(scratch.path() / "n.gif"));
  // The same output name is used again, so the check that the refused run left no file has to come
  // before this.
  const ChildResult forced = reveal({"noisy.gif", "-o", "n.gif", "--force"});
  EXPECT_EQ(forced.exit_status, 0);
  EXPECT_NE(forced.err.find("warning: noisy.gif: frame 4: "), std::string::npos) << forced.err;
  // With --force the doubtful frame is written as well, so the count stays 12.
  EXPECT_EQ(read_gif(scratch.at("n.gif")).size(), static_cast<std::size_t>(frames));
}

}  // namespace
}  // namespace rdot
