// Stereograms as people find them: ours, netpbm's and a textbook copy-style one, resized, noisy,
// compressed, dithered, blurred or in a window on a desktop. Each must come back right (within
// 0.05 on 95% of the judged pixels) or be refused; none may be accepted with a wrong shape.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "degrade.h"
#include "platform/image_read.h"
#include "reveal_fixtures.h"
#include "scratch_directory.h"
#include "sirds/reveal.h"
#include "sirds/stereogram.h"

namespace rdot {
namespace {

using testing::DepthTruth;
using testing::RasterPicture;

constexpr int width = 800, height = 500;

struct Source {
  std::string name;
  DepthTruth truth;
  RasterPicture picture;
  int far = 0;  // the far plane's separation, in pixels
  bool cross_eyed = false;
};

DepthTruth text_truth(const char* word) {
  const DepthField field = text_depth(word, width, height);
  DepthTruth truth{field.width, field.height, {}};
  for (const std::uint16_t v : field.values)
    truth.z.push_back(static_cast<double>(v) / max_depth_value);
  return truth;
}

RasterPicture ours(const DepthTruth& truth, bool pattern, int oversample = 1,
                   bool cross_eyed = false) {
  DepthField field{truth.width, truth.height, {}};
  for (const double z : truth.z)
    field.values.push_back(static_cast<std::uint16_t>(std::lround(z * max_depth_value)));
  StereogramSettings settings;  // 100 dpi: the far plane repeats every 125 pixels
  settings.guides = GuidePlace::none;
  settings.seed = 9;
  settings.threads = 4;
  settings.oversample = oversample;
  settings.cross_eyed = cross_eyed;
  ColourChoice colours;
  colours.dots = program_dot_mix();
  if (pattern) {
    colours.use_pattern = true;
    const RasterPicture noise = testing::value_noise_pattern(125, 120, 3);
    colours.pattern = {125, 120, {}};
    for (std::size_t i = 0; i < noise.samples.size(); i += 3)
      colours.pattern.pixels.push_back(
          {noise.samples[i], noise.samples[i + 1], noise.samples[i + 2]});
  }
  const StereogramImage made = make_stereogram(field, colours, settings);
  RasterPicture out{made.width, made.height, 3, {}};
  if (!made.indexed) {
    out.samples.assign(made.pixels.begin(), made.pixels.end());
  } else {
    for (const std::uint8_t index : made.pixels) {
      const Rgb c = made.palette[index];
      out.samples.insert(out.samples.end(), {c.red, c.green, c.blue});
    }
  }
  return out;
}

bool have_pamstereogram() {
  return std::system("command -v pamstereogram >/dev/null 2>&1") == 0;
}

// The stereograms, each made when its test runs.
Source pamstereogram(const std::string& name, const DepthTruth& truth, const std::string& options,
                     int far) {
  testing::ScratchDirectory scratch;
  const std::string map = scratch.at("map.pgm"), out = scratch.at("out.pam");
  testing::write_netpbm(map, testing::grey_picture(truth));
  const std::string command =
      "pamstereogram " + options + " '" + map + "' > '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return {name, truth, testing::as_rgb(testing::eight_bit(read_image_file(out))), far};
}

// A shallow slant: its nearest and farthest separations repeat so faintly that the range found
// from the whole picture may fall short of them.
DepthTruth slant_truth() {
  DepthTruth slant{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      slant.z.push_back(static_cast<double>(x) / (width - 1));
  return slant;
}

Source holes_in_a_near_plane() {
  // A near background with holes: the largest surface is not the farthest.
  DepthTruth holes = text_truth("HO");
  for (double& z : holes.z)
    z = 1 - z;
  return {"ours, dots, HO holes in a near plane", holes, ours(holes, false), 125};
}

Source make_source(int index) {
  const DepthTruth sphere = testing::sphere_depth(width, height);
  const DepthTruth steps = testing::steps_depth(width, height, 4);
  const DepthTruth word = text_truth("3D");
  switch (index) {
    case 0:
      return {"ours, dots, 3D", word, ours(word, false), 125};
    case 1:
      return {"ours, textured, sphere", sphere, ours(sphere, true), 125};
    case 2:
      return holes_in_a_near_plane();
    case 3:
      return {"ours, oversampled 3, steps", steps, ours(steps, false, 3), 125};
    case 4:
      return {"copy-style, steps", steps, testing::copy_style_stereogram(steps, 110, 80, 4), 110};
    case 5:
      return {"copy-style, 3D, 2-px dots", word, testing::copy_style_stereogram(word, 96, 72, 5, 2),
              96};
    case 6:
      // Averaged from rows twice as wide: the picture repeats almost as well at twice the period,
      // which a reading may lock onto.
      return {"ours, oversampled 2, steps", steps, ours(steps, false, 2), 125};
    case 7: {
      // For crossed eyes: nearer repeats wider, and what one eye alone sees lies inside the
      // letters' thin strokes, which must not read as far.
      const DepthTruth text = text_truth("RDOT");
      Source crossed{"ours, dots, RDOT for crossed eyes", text, ours(text, false, 1, true), 125};
      crossed.cross_eyed = true;
      return crossed;
    }
    case 8:
      return pamstereogram("pamstereogram, sphere", sphere, "-randomseed 2 -dpi 72", 92);
    default:
      // Taking the nearest pixel drops the same columns from every row: the slant's copies match
      // best at whole separations, a pixel apart over its 9 pixels of separation.
      return pamstereogram("pamstereogram, shallow slant", slant_truth(),
                           "-randomseed 7 -color -dpi 72 -eyesep 2.2 -depth 0.25", 79);
  }
}
constexpr int source_count = 10;
constexpr int first_pamstereogram_source = 8;

struct Degradation {
  std::string name;
  double scale = 1;
  std::function<RasterPicture(const RasterPicture&)> apply;
  bool framed = false;
};

// What happens to a picture's size.
std::vector<Degradation> resizes() {
  std::vector<Degradation> all = {{"none", 1, [](const RasterPicture& p) { return p; }}};
  for (const double f : {0.4, 0.5, 0.75, 0.9, 1.25, 1.5, 2.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "resized %.2f", f);
    all.push_back({name, f, [f](const RasterPicture& p) { return testing::resized(p, f); }});
  }
  // By taking the nearest pixel (a browser's zoom): copies jump by a whole pixel here and there,
  // and a multiple of the period may repeat more exactly than the period itself.
  for (const double f : {0.9, 1.5}) {
    char name[40];
    std::snprintf(name, sizeof name, "resized %.2f, nearest pixel", f);
    all.push_back(
        {name, f, [f](const RasterPicture& p) { return testing::resized_nearest(p, f); }});
  }
  return all;
}

// What happens to its pixels.
std::vector<Degradation> damages() {
  std::vector<Degradation> all;
  all.push_back(
      {"noise sigma 10", 1, [](const RasterPicture& p) { return testing::with_noise(p, 10, 1); }});
  all.push_back({"JPEG quality 70", 1,
                 [](const RasterPicture& p) { return testing::jpeg_round_trip(p, 70); }});
  all.push_back(
      {"dithered 64 colours", 1, [](const RasterPicture& p) { return testing::dithered_64(p); }});
  all.push_back(
      {"blur sigma 1", 1, [](const RasterPicture& p) { return testing::blurred(p, 1.0); }});
  all.push_back({"window on a desktop", 1, [](const RasterPicture& p) { return p; }, true});
  return all;
}

// The result's part over the picture at (x0, y0), of the given size.
RevealResult cropped(const RevealResult& result, int x0, int y0, int w, int h) {
  RevealResult out = result;
  out.width = w, out.height = h;
  out.depth.clear();
  out.known.clear();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y + y0) * result.width + x + x0;
      out.depth.push_back(result.depth[i]);
      out.known.push_back(result.known[i]);
    }
  }
  return out;
}

// Reveals each degradation of the stereogram: right, or refused. Returns how many were accepted.
int reveal_degraded(const Source& source, const std::vector<Degradation>& table) {
  int accepted = 0, cases = 0;
  for (const Degradation& degradation : table) {
    const std::string name = source.name + ", " + degradation.name;
    SCOPED_TRACE(name);
    ++cases;
    RasterPicture picture = degradation.apply(source.picture);
    const DepthTruth truth =
        degradation.scale == 1 ? source.truth : testing::resized(source.truth, degradation.scale);
    int x0 = 0, y0 = 0;
    if (degradation.framed) picture = testing::on_desktop(picture, x0, y0);
    const RevealResult result =
        reveal_depth({picture.width, picture.height, picture.channels, picture.samples},
                     {.cross_eyed = source.cross_eyed, .threads = 8});
    if (!result.refusal.empty()) {
      std::printf("%-52s refused: %s\n", name.c_str(), result.refusal.c_str());
      continue;
    }
    ++accepted;
    const RevealResult judged = cropped(result, x0, y0, truth.width, truth.height);
    const int border = static_cast<int>(std::lround(source.far * degradation.scale));
    const testing::Fit fit = testing::accuracy(truth, judged, border);
    std::printf(
        "%-52s %6.2f%% within 0.05 (shape %6.2f%%), slope %+.2f, read %.3f, confidence "
        "%.3f\n",
        name.c_str(), 100 * fit.within, 100 * fit.within_shape, fit.slope, result.read_share,
        result.confidence);
    if (const char* dump = std::getenv("RDOT_REVEAL_DUMP")) {
      RasterPicture shown{
          result.width, result.height, 1, {result.depth.begin(), result.depth.end()}};
      for (std::size_t i = 0; i < shown.samples.size(); ++i)
        if (!result.known[i]) shown.samples[i] = 128;
      testing::write_netpbm(std::string(dump) + "/" + std::to_string(cases) + ".pgm", shown);
      testing::write_netpbm(std::string(dump) + "/" + std::to_string(cases) + "-truth.pgm",
                            testing::grey_picture(truth));
      testing::write_netpbm(std::string(dump) + "/" + std::to_string(cases) + "-in.ppm",
                            testing::as_rgb(picture));
      std::printf("  range %d..%d:", result.near_separation, result.far_separation);
      for (int x = 0; x < result.width; x += 10)
        std::printf(" %.1f",
                    result.separation_sixteenths[result.height / 2 * result.width + x] / 16.0);
      std::printf("\n");
    }
    EXPECT_GE(fit.within, 0.95) << "accepted with a wrong shape";
    EXPECT_GE(fit.within_shape, 0.9) << "accepted with a wrong shape";
    EXPECT_LE(fit.unknown, (fit.measured + fit.unknown) / 10) << "accepted with much unknown";
    EXPECT_GT(fit.slope, 0) << "accepted inside out";
    if (degradation.framed) {
      // The desktop and the frame are no part of the stereogram: unknown.
      EXPECT_EQ(result.known[0], 0);
      EXPECT_EQ(result.known[(static_cast<std::size_t>(y0) - 10) * result.width + x0 + 100], 0);
    }
  }
  std::printf("%s: %d of %d accepted\n", source.name.c_str(), accepted, cases);
  return accepted;
}

// One stereogram (the first parameter) and one half of the table (the second: its resizes or its
// damages), so that each test stays well within the time limit under the sanitizers.
class RevealDegraded : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override {
    const int source = std::get<0>(GetParam());
    if (source >= first_pamstereogram_source && !have_pamstereogram())
      GTEST_SKIP() << "pamstereogram is not installed (Debian: netpbm)";
    source_ = make_source(source);
    ASSERT_FALSE(source_.picture.samples.empty()) << "the stereogram could not be made";
  }
  Source source_;
};

TEST_P(RevealDegraded, ComesBackRightOrIsRefused) {
  const std::vector<Degradation> table = std::get<1>(GetParam()) == 0 ? resizes() : damages();
  const int accepted = reveal_degraded(source_, table);
  // A tool that refuses everything is of no use: most of these pictures are readable.
  EXPECT_GE(accepted * 4, static_cast<int>(table.size()) * 3);
}

INSTANTIATE_TEST_SUITE_P(Sources, RevealDegraded,
                         ::testing::Combine(::testing::Range(0, source_count),
                                            ::testing::Values(0, 1)));

}  // namespace
}  // namespace rdot
