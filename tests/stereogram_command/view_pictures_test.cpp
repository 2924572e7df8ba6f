// The view's pictures without a window: each frame is the picture make makes from the arguments
// a save would record, failures become messages, and saves never overwrite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "images.h"
#include "make_command.h"
#include "scratch_directory.h"
#include "view_frames.h"
#include "view_overlay.h"
#include "view_save.h"

namespace rdot {
namespace {

using rdot::testing::read_file;
using rdot::testing::read_png;
using rdot::testing::ScratchDirectory;

// A depth map: a raised square over a slope, as a binary PGM.
void write_map(const std::string& path, int width, int height) {
  std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool square =
          x > width / 3 && x < 2 * width / 3 && y > height / 3 && y < 2 * height / 3;
      bytes += static_cast<char>(square ? 220 : x * 100 / width);
    }
  std::ofstream(path, std::ios::binary) << bytes;
}

// A pattern picture, as a binary PPM.
void write_pattern(const std::string& path, int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int i = 0; i < width * height; ++i) {
    bytes += static_cast<char>(i * 37 % 256);
    bytes += static_cast<char>(i * 11 % 256);
    bytes += static_cast<char>(i * 5 % 256);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::uint8_t> rgb_of(const ViewFrame& frame) {
  std::vector<std::uint8_t> rgb;
  for (const std::uint32_t p : frame.argb) {
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return rgb;
}

// make run with the arguments the frame's save would record, written to out.
void make_again(const ViewPictures& pictures, const std::string& out) {
  std::vector<std::string> words = split_picture_arguments(
      picture_arguments(*pictures.stereogram_options(), *pictures.stereogram_options()->seed));
  words[0] = out;
  words.insert(words.begin(), "-o");
  const std::vector<std::string_view> args(words.begin(), words.end());
  ASSERT_EQ(run_make(args), 0);
}

TEST(ViewPictures, FramesAreWhatMakeMakesFromTheRecord) {
  ScratchDirectory scratch;
  write_map(scratch.at("map.pgm"), 90, 50);
  write_pattern(scratch.at("pattern.ppm"), 150, 40);
  std::vector<ViewState> states(5);
  states[0].seed = 3;  // the built-in map
  states[1].depth_path = scratch.at("map.pgm");
  states[1].cross_eyed = true;
  states[1].depth_fraction = 0.5;
  states[2].depth_path = scratch.at("map.pgm");
  states[2].colours = ColourSet::eight_colours;
  states[2].guides = GuideOption::bottom;
  states[3].depth_path = scratch.at("map.pgm");
  states[3].pattern_path = scratch.at("pattern.ppm");
  states[3].use_pattern = true;
  states[4].depth_path = scratch.at("map.pgm");
  states[4].colours = ColourSet::grey;
  states[4].eye_separation_inches = 1.5;
  states[4].seed = 99;
  ViewPictures pictures(3);
  for (std::size_t i = 0; i < states.size(); ++i) {
    // 90 x 50 is the map's own size (no resampling); the others resample it.
    for (const auto& [width, height] : {std::pair{333, 201}, std::pair{90 * 4, 50 * 4}}) {
      const ViewFrame frame = pictures.make_frame(states[i], width, height);
      ASSERT_TRUE(frame.message.empty()) << i << ": " << frame.message.front();
      ASSERT_EQ(frame.width, width);
      ASSERT_EQ(frame.argb.size(), static_cast<std::size_t>(width) * height);
      const std::string out = scratch.at("made.png");
      make_again(pictures, out);
      const auto made = read_png(out);
      ASSERT_TRUE(made.error.empty()) << made.error;
      EXPECT_EQ(made.width, width);
      EXPECT_TRUE(made.rgb == rgb_of(frame)) << "state " << i << " at " << width << "x" << height;
    }
  }
}

TEST(ViewPictures, AModelIsRenderedAtTheWindowsSize) {
  // The model loader is copied beside this test by the build (not where it is cross-built).
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  if (!std::filesystem::exists(self.parent_path() / "rdot_model_loader"))
    GTEST_SKIP() << "no model loader beside " << self << " (a cross build copies none)";
  ScratchDirectory scratch;
  // A square pyramid, apex toward the viewer.
  std::ofstream(scratch.at("pyramid.obj")) << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv 0 0 1\n"
                                              "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 1 4 3 2\n";
  ViewState state;
  state.depth_path = scratch.at("pyramid.obj");
  state.seed = 5;
  ViewPictures pictures(3);
  for (const auto& [width, height] : {std::pair{300, 200}, std::pair{410, 260}}) {
    const ViewFrame frame = pictures.make_frame(state, width, height);
    ASSERT_TRUE(frame.message.empty()) << frame.message.front();
    const std::string out = scratch.at("made.png");
    make_again(pictures, out);
    const auto made = read_png(out);
    ASSERT_TRUE(made.error.empty()) << made.error;
    EXPECT_TRUE(made.rgb == rgb_of(frame)) << width << "x" << height;
  }
}

TEST(ViewPictures, FailuresAreMessages) {
  ScratchDirectory scratch;
  ViewPictures pictures(2);
  ViewState state;
  state.depth_path = scratch.at("missing.png");
  ViewFrame frame = pictures.make_frame(state, 400, 300);
  ASSERT_EQ(frame.message.size(), 1u);
  EXPECT_NE(frame.message[0].find("missing.png"), std::string::npos) << frame.message[0];
  EXPECT_TRUE(frame.argb.empty());
  EXPECT_FALSE(pictures.stereogram_options());

  // Not a picture at all, then a real one under the same name: the next frame reads it.
  std::ofstream(*state.depth_path) << "not a picture";
  EXPECT_FALSE(pictures.make_frame(state, 400, 300).message.empty());
  write_map(*state.depth_path, 40, 30);
  EXPECT_TRUE(pictures.make_frame(state, 400, 300).message.empty());

  // A window narrower than the far-plane period (125 pixels), and one too low for guides.
  frame = pictures.make_frame(state, 120, 300);
  ASSERT_FALSE(frame.message.empty());
  EXPECT_NE(frame.message[0].find("press ["), std::string::npos) << frame.message[0];
  EXPECT_FALSE(pictures.make_frame(state, 400, 40).message.empty());
  state.guides = GuideOption::none;
  EXPECT_TRUE(pictures.make_frame(state, 400, 40).message.empty());
}

TEST(ViewPictures, RevealAndAnaglyphShowTheDepth) {
  ScratchDirectory scratch;
  write_map(scratch.at("map.pgm"), 80, 60);
  ViewPictures pictures(4);
  ViewState state;
  state.depth_path = scratch.at("map.pgm");
  state.guides = GuideOption::none;
  const ViewFrame plain = pictures.make_frame(state, 640, 480);
  state.show_depth = true;
  const ViewFrame depth = pictures.make_frame(state, 640, 480);
  ASSERT_TRUE(depth.message.empty()) << depth.message.front();
  // Grey, and the raised square nearer (brighter) than the far left of the slope.
  for (const std::uint32_t p : depth.argb)
    ASSERT_TRUE((p >> 16 & 255) == (p & 255) && (p >> 8 & 255) == (p & 255));
  const auto grey_at = [&](int x, int y) { return depth.argb[y * 640 + x] & 255; };
  EXPECT_GT(grey_at(320, 240), grey_at(150, 100) + 40);
  // The stereogram kept for saving is still the stereogram.
  EXPECT_TRUE(std::equal(plain.argb.begin(), plain.argb.end(),
                         [&] {
                           std::vector<std::uint32_t> again;
                           state.show_depth = false;
                           again = pictures.make_frame(state, 640, 480).argb;
                           return again;
                         }()
                             .begin()));
  state.anaglyph = true;
  const ViewFrame anaglyph = pictures.make_frame(state, 640, 480);
  ASSERT_TRUE(anaglyph.message.empty());
  EXPECT_NE(anaglyph.argb, plain.argb);
  EXPECT_NE(anaglyph.argb, depth.argb);
}

TEST(ViewSave, NeverOverwritesAndRecordsItsArguments) {
  ScratchDirectory scratch;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  ViewPictures pictures(2);
  ViewState state;
  state.seed = 11;
  pictures.make_frame(state, 300, 200);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.push_back(save_stereogram(pictures.stereogram(), *pictures.stereogram_options(), 11, 2));
  }
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(names[0].size(), std::string("rdot_stereogram-YYYYMMDD-HHMMSS.png").size()) << names[0];
  // Within one second the names go on with -2, -3; a later second starts again.
  if (names[1].substr(0, 31) == names[0].substr(0, 31)) {
    EXPECT_EQ(names[1], names[0].substr(0, 31) + "-2.png");
  }
  EXPECT_EQ(scratch.entries().size(), 3u);
  const std::string file = read_file(scratch.path() / names[0]);
  const std::string recorded = picture_arguments(*pictures.stereogram_options(), 11);
  EXPECT_NE(file.find("rdot_stereogram" + std::string(1, '\0') + recorded), std::string::npos);
}

// A stereogram opened in the window shows a stereogram of the depth revealed from it; a save
// writes that depth beside the picture, and make with the recorded arguments remakes it.
TEST(ViewSave, AStereogramIsShownByItsDepth) {
  ScratchDirectory scratch;
  write_map(scratch.at("map.pgm"), 90, 50);
  const std::vector<std::string> words = {
      "--seed", "4", "--size", "480x300", scratch.at("map.pgm"), "-o", scratch.at("given.png")};
  const std::vector<std::string_view> args(words.begin(), words.end());
  ASSERT_EQ(run_make(args), 0);
  ViewPictures pictures(3);
  ViewState state;
  state.depth_path = scratch.at("given.png");
  state.seed = 8;
  const ViewFrame frame = pictures.make_frame(state, 400, 240);
  ASSERT_TRUE(frame.message.empty()) << frame.message.front();
  ASSERT_NE(pictures.revealed_source(), nullptr);
  EXPECT_EQ(pictures.revealed_source()->width, 480);
  // The square stands out in the revealed depth.
  const GreyPicture& depth = *pictures.revealed_source();
  EXPECT_GT(depth.levels[150 * 480 + 240], depth.levels[150 * 480 + 20] + 40);

  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  const std::string name = save_stereogram(pictures.stereogram(), *pictures.stereogram_options(), 8,
                                           2, pictures.revealed_source());
  const std::string depth_name = name.substr(0, name.size() - 4) + "-depth.png";
  EXPECT_TRUE(std::filesystem::exists(depth_name));
  std::vector<std::string> again = split_picture_arguments(picture_arguments(
      [&] {
        MakeOptions o = *pictures.stereogram_options();
        o.depth_path = depth_name;
        return o;
      }(),
      8));
  EXPECT_NE(read_file(name).find(depth_name), std::string::npos);
  again[0] = "remade.png";
  again.insert(again.begin(), "-o");
  const std::vector<std::string_view> remake(again.begin(), again.end());
  EXPECT_EQ(run_make(remake), 0);
  ASSERT_EQ(chdir(previous), 0);
  const auto remade = read_png(scratch.path() / "remade.png");
  ASSERT_TRUE(remade.error.empty()) << remade.error;
  EXPECT_TRUE(remade.rgb == rgb_of(frame));
  EXPECT_TRUE(read_png(scratch.path() / name).rgb == rgb_of(frame));
}

TEST(ViewOverlay, PanelStaysInsideAnyWindow) {
  const std::vector<std::string> lines = {"a line of help", "", "Wider than a small window, this"};
  for (const int scale : {1, 2, 3})
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 300}, std::pair{30, 30},
                                        std::pair{200, 9}, std::pair{640, 480}}) {
      std::vector<std::uint32_t> argb(static_cast<std::size_t>(width) * height, 0xFF123456u);
      draw_text_panel(argb, width, height, lines, scale);  // ASan catches a stray write
      const bool ink = std::count(argb.begin(), argb.end(), 0xFFFFFFFFu) > 0;
      EXPECT_EQ(ink, width >= 24 * scale && height >= 24 * scale) << width << "x" << height;
    }
  // The panel is centred, and the picture around it untouched.
  std::vector<std::uint32_t> argb(640 * 480, 0xFF123456u);
  draw_text_panel(argb, 640, 480, lines, 1);
  EXPECT_EQ(argb[0], 0xFF123456u);
  EXPECT_EQ(argb[240 * 640 + 10], 0xFF123456u);
  EXPECT_NE(argb[240 * 640 + 320], 0xFF123456u);
  // A line too long for the window is broken, not cut: its last word is drawn on a row below.
  const std::vector<std::string> long_line = {"aaaa bbbb cccc"};
  std::vector<std::uint32_t> narrow(80 * 80, 0xFF123456u);
  draw_text_panel(narrow, 80, 80, long_line, 1);
  const auto ink_in_row = [&](int row) {  // text row `row` of the panel, 8 pixels high
    int count = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x)
        count += narrow[y * 80 + x] == 0xFFFFFFFFu && (y - (80 - 5 * 8) / 2) / 8 == row + 1;
    return count;
  };
  EXPECT_GT(ink_in_row(0), 0);
  EXPECT_GT(ink_in_row(2), 0);  // "cccc"
  EXPECT_EQ(overlay_scale(640), 1);
  EXPECT_EQ(overlay_scale(1920), 3);
}

}  // namespace
}  // namespace rdot
