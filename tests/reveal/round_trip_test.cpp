// Stereograms made by the engine from known depth maps, revealed again: the depth must come back.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reveal_fixtures.h"
#include "sirds/reveal.h"
#include "sirds/stereogram.h"

namespace rdot {
namespace {

using testing::DepthTruth;
using testing::Fit;

// Each z must lie in 0 to 1, because the cast to 16 bits would wrap anything larger. Rounding to
// the nearest level keeps the error within half a level, far below the 0.05 that the accuracy
// measure allows.
DepthField field_of(const DepthTruth& truth) {
  DepthField field{truth.width, truth.height, {}};
  for (const double z : truth.z)
    field.values.push_back(static_cast<std::uint16_t>(std::lround(z * max_depth_value)));
  return field;
}

// The inverse of field_of, so that a map the engine draws itself, the text, can be measured like
// the others. The round trip through double and lround gives back the same 16-bit values.
DepthTruth truth_of(const DepthField& field) {
  DepthTruth truth{field.width, field.height, {}};
  for (const std::uint16_t v : field.values)
    truth.z.push_back(static_cast<double>(v) / max_depth_value);
  return truth;
}

// The stereogram's pixels as RGB samples.
std::vector<std::uint8_t> rgb_of(const StereogramImage& image) {
  // Without a palette the pixels already are RGB triples. An indexed image holds one byte a pixel,
  // which must grow to three because reveal_depth is told 3 channels.
  if (!image.indexed) return {image.pixels.begin(), image.pixels.end()};
  std::vector<std::uint8_t> rgb;
  for (const std::uint8_t index : image.pixels) {
    const Rgb c = image.palette[index];
    rgb.insert(rgb.end(), {c.red, c.green, c.blue});
  }
  return rgb;
}

// Packs the noise samples three at a time into one Rgb a pixel. The caller passes the far period
// as the width, so one tile spans one far-plane repeat.
PatternImage texture(int width) {
  const testing::RasterPicture noise = testing::value_noise_pattern(width, 120, 11);
  PatternImage pattern{width, 120, {}};
  for (std::size_t i = 0; i < noise.samples.size(); i += 3)
    pattern.pixels.push_back({noise.samples[i], noise.samples[i + 1], noise.samples[i + 2]});
  return pattern;
}

TEST(RevealRoundTrip, GivesBackTheDepthMapsOfMake) {
  struct Map {
    const char* name;
    // A plain function pointer: the lambdas capture nothing, so they convert to it, and they
    // supply the extra argument (6 levels, the text) that the signature has no room for.
    DepthTruth (*make)(int width, int height);
  };
  const Map maps[] = {
      {"steps", [](int w, int h) { return testing::steps_depth(w, h, 6); }},
      {"ramp", testing::ramp_depth},
      {"sphere", testing::sphere_depth},
      {"text", [](int w, int h) { return truth_of(text_depth("3D", w, h)); }},
  };
  StereogramSettings settings;  // 2.5 in at 100 dpi: E = 250, the far plane repeats at 125
  settings.guides = GuidePlace::none;
  settings.seed = 5;
  settings.threads = 8;
  // Used twice below: as the width of the pattern tile and as the border that accuracy leaves out
  // at the left and right edges.
  const int far = static_cast<int>(std::lround(far_period(settings)));
  for (const Map& map : maps) {
    for (const auto& [width, height] : {std::pair{640, 400}, std::pair{1280, 800}}) {
      for (const bool pattern : {false, true}) {
        const std::string name = std::string(map.name) + ", " + std::to_string(width) + " x " +
                                 std::to_string(height) + (pattern ? ", pattern" : ", dots");
        SCOPED_TRACE(name);
        const DepthTruth truth = map.make(width, height);
        ColourChoice colours;
        colours.dots = program_dot_mix();
        colours.use_pattern = pattern;
        if (pattern) colours.pattern = texture(far);
        const StereogramImage made = make_stereogram(field_of(truth), colours, settings);
        const std::vector<std::uint8_t> rgb = rgb_of(made);
        const RevealResult result = reveal_depth({width, height, 3, rgb}, {.threads = 8});
        // A refusal ends the whole test here, as a refused picture has no depth to measure; the
        // checks after it only record a failure and let the other combinations run.
        ASSERT_EQ(result.refusal, "");
        const Fit fit = testing::accuracy(truth, result, far);
        EXPECT_GE(fit.within, 0.95) << fit.measured << " pixels measured";
        // The fit takes either sign of slope, so depth revealed inside out could still score well
        // on the share within 0.05. Only the sign tells the two apart.
        EXPECT_GT(fit.slope, 0) << "white must be near";
        std::printf("%-28s %6.2f%% of %d pixels within 0.05, slope %.3f\n", name.c_str(),
                    100 * fit.within, fit.measured, fit.slope);
      }
    }
  }
}

TEST(RevealRoundTrip, OversampledStereogramsToo) {
  // Separations in quarter pixels, averaged down: copies are blends, never exact.
  StereogramSettings settings;
  settings.guides = GuidePlace::none;
  settings.oversample = 4;
  settings.seed = 6;
  settings.threads = 8;
  const DepthTruth truth = testing::sphere_depth(640, 400);
  ColourChoice colours;
  colours.dots = program_dot_mix();
  const std::vector<std::uint8_t> rgb = rgb_of(make_stereogram(field_of(truth), colours, settings));
  const RevealResult result = reveal_depth({640, 400, 3, rgb}, {.threads = 8});
  ASSERT_EQ(result.refusal, "");
  // 125 is the far period at the default size and resolution, in pixels of the finished picture,
  // so oversampling does not change it.
  const Fit fit = testing::accuracy(truth, result, 125);
  EXPECT_GE(fit.within, 0.95) << fit.measured << " pixels measured";
  EXPECT_GT(fit.slope, 0);
  std::printf("oversampled sphere: %.2f%% within 0.05, slope %.3f\n", 100 * fit.within, fit.slope);
}

}  // namespace
}  // namespace rdot
