#include "model/depth_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "ray_cast.h"

namespace rdot {
namespace {

using testing::notched_block;
using testing::ray_cast;
using testing::uv_sphere;

// How many pixels differ: in coverage, or in depth by more than 1/500 of the range.
int differences(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  int count = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] == 0) != (b[i] == 0) || std::abs(a[i] - b[i]) > 131) ++count;
  return count;
}

struct ViewCase {
  const char* name;
  double rotate[3];
  double perspective;
};

class AgainstRayCasting : public ::testing::TestWithParam<ViewCase> {};

TEST_P(AgainstRayCasting, SilhouetteAndDepthAgree) {
  const ViewCase& c = GetParam();
  for (const auto& [mesh_name, mesh] :
       {std::pair{"block", notched_block()}, std::pair{"sphere", uv_sphere(12, 16)}}) {
    DepthView view;
    view.width = 96;
    view.height = 64;
    std::copy(c.rotate, c.rotate + 3, view.rotate_degrees);
    view.perspective_degrees = c.perspective;
    view.threads = 3;
    const std::vector<std::uint16_t> ours = render_depth(mesh, view);
    const std::vector<std::uint16_t> theirs = ray_cast(mesh, view);
    const long covered = std::count_if(theirs.begin(), theirs.end(), [](auto v) { return v; });
    EXPECT_GT(covered, 96 * 64 / 8) << mesh_name;
    // Pixel centres that fall exactly on a silhouette edge may go either way.
    EXPECT_LE(differences(ours, theirs), 96 * 64 / 200) << mesh_name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, AgainstRayCasting,
    ::testing::Values(ViewCase{"front", {0, 0, 0}, 0}, ViewCase{"x30", {30, 0, 0}, 0},
                      ViewCase{"y45", {0, 45, 0}, 0}, ViewCase{"z60", {0, 0, 60}, 0},
                      ViewCase{"all", {20, -35, 50}, 0}, ViewCase{"stood_up", {-90, 0, 0}, 0},
                      ViewCase{"perspective", {0, 0, 0}, 40},
                      ViewCase{"perspective_turned", {15, 70, -20}, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the nub (on the block's +x face) ends up: the right of the picture, its top, or in
// front, nearest the viewer.
enum class Nub { right, top, front, behind };

Nub where_is_the_nub(const double rotate[3]) {
  constexpr int n = 101;
  DepthView view;
  view.width = view.height = n;
  view.margin = 0;
  std::copy(rotate, rotate + 3, view.rotate_degrees);
  const std::vector<std::uint16_t> depth = render_depth(notched_block(), view);
  const auto covered = [&](int x, int y) { return depth[y * n + x] != 0; };
  const int nearest = *std::max_element(depth.begin(), depth.end());
  int area = 0, near = 0, left = n, right = -1, top = n;
  double near_x = 0, near_y = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (covered(x, y)) {
        ++area;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y);
        if (depth[y * n + x] >= nearest - 200) ++near, near_x += x, near_y += y;
      }
  // Facing the viewer, the nub's end is a small nearest patch in the middle.
  if (near * 20 < area) {
    EXPECT_NEAR(near_x / near, n / 2, 12);
    EXPECT_NEAR(near_y / near, n / 2, 12);
    return Nub::front;
  }
  // Otherwise the nub is the thin part at one edge of the outline, or hidden.
  int right_column = 0, top_row = 0;
  for (int i = 0; i < n; ++i)
    right_column += covered(right, i), top_row += covered(i, top);
  if (right_column * 4 < right - left) return Nub::right;
  if (top_row * 4 < right - left) return Nub::top;
  return Nub::behind;
}

TEST(DepthView, AxesAndTurnsFollowTheConventions) {
  struct Case {
    double rotate[3];
    Nub nub;
  } cases[] = {
      {{0, 0, 0}, Nub::right},
      {{0, 0, 90}, Nub::top},     // +x turns to +y seen from +z
      {{0, -90, 0}, Nub::front},  // +x turns to +z seen from +y
      {{0, 90, 0}, Nub::behind},
      // X first, then Y: the X turn leaves the nub on +x, the Y turn takes it away. (Y first and
      // then X would lift it to the top.)
      {{90, 90, 0}, Nub::behind},
      {{90, -90, 0}, Nub::front},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(where_is_the_nub(c.rotate), c.nub)
        << c.rotate[0] << "," << c.rotate[1] << "," << c.rotate[2];
  }
}

TEST(DepthView, DepthRangeMarginAndAspect) {
  // A sphere in a wide picture: round, 90% of the height, nearest point at HI.
  DepthView view;
  view.width = 200;
  view.height = 100;
  view.depth_low = 0.25;
  view.depth_high = 0.75;
  const std::vector<std::uint16_t> depth = render_depth(uv_sphere(24, 32), view);
  int left = 200, right = -1, top = 100, bottom = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (depth[y * 200 + x]) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  EXPECT_NEAR(bottom - top + 1, 90, 2);
  EXPECT_NEAR(right - left + 1, 90, 2);
  EXPECT_NEAR((left + right) / 2.0, 99.5, 1);
  EXPECT_NEAR(*std::max_element(depth.begin(), depth.end()), 0.75 * 65535, 300);
  // The sphere's rim is its middle depth, halfway between the ends of the range.
  EXPECT_NEAR(depth[50 * 200 + left], 0.5 * 65535, 0.05 * 65535);
}

TEST(DepthView, NothingToDrawIsFarEverywhere) {
  DepthView view;
  view.width = 16;
  view.height = 8;
  const std::vector<Triangle> flat = {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
                                      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  for (const std::vector<Triangle>& mesh : {std::vector<Triangle>{}, flat}) {
    const std::vector<std::uint16_t> depth = render_depth(mesh, view);
    EXPECT_TRUE(std::all_of(depth.begin(), depth.end(), [](auto v) { return v == 0; }));
  }
}

TEST(DepthView, ThreadsAndTurntableFitLeaveTheScaleAlone) {
  DepthView view;
  view.width = 120;
  view.height = 70;  // not a whole number of bands
  view.rotate_degrees[1] = 33;
  view.threads = 1;
  const std::vector<std::uint16_t> one = render_depth(notched_block(), view);
  view.threads = 5;
  EXPECT_EQ(render_depth(notched_block(), view), one);

  // Fitted by the bounding sphere, a sphere's outline does not change as it turns.
  view.fit_sphere = true;
  std::vector<int> widths;
  for (double angle : {0.0, 40.0, 95.0}) {
    view.rotate_degrees[1] = angle;
    const std::vector<std::uint16_t> depth = render_depth(uv_sphere(16, 24), view);
    widths.push_back(static_cast<int>(std::count_if(
        depth.begin() + 35 * 120, depth.begin() + 36 * 120, [](auto v) { return v != 0; })));
  }
  EXPECT_NEAR(widths[1], widths[0], 2);
  EXPECT_NEAR(widths[2], widths[0], 2);
}

}  // namespace
}  // namespace rdot
