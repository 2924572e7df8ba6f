// The tests' own depth maps of meshes: one ray cast per pixel centre at every triangle, another
// method than the rasteriser's, on the same documented view.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "model/depth_render.h"

namespace rdot::testing {

// Serves for positions and for directions, in double so that rounding stays far below one depth
// step.
struct Point {
  double x, y, z;
};

// Turns about X, then Y, then Z, one axis at a time.
inline Point turn(Point p, const double degrees[3]) {
  const double r = std::numbers::pi / 180;
  double c = std::cos(degrees[0] * r), s = std::sin(degrees[0] * r);
  // The braces build the whole new point before p is assigned, so each turn uses the old
  // coordinates. A quarter turn about X takes +y to +z, and one about Y takes +z to +x.
  p = {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
  c = std::cos(degrees[1] * r), s = std::sin(degrees[1] * r);
  p = {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
  c = std::cos(degrees[2] * r), s = std::sin(degrees[2] * r);
  return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
}

inline std::vector<std::uint16_t> ray_cast(const std::vector<Triangle>& mesh,
                                           const DepthView& view) {
  // A flat list in which each three points in a row form one triangle; the loop over hits steps by
  // 3.
  std::vector<Point> p;
  for (const Triangle& t : mesh)
    for (const Vertex& v : {t.a, t.b, t.c})
      p.push_back(turn({v.x, v.y, v.z}, view.rotate_degrees));
  Point low{1e30, 1e30, 1e30}, high{-1e30, -1e30, -1e30};
  for (const Point& q : p) {
    low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  const Point centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  double radius = 0;
  for (const Point& q : p)
    radius = std::max(radius, std::hypot(q.x - centre.x, q.y - centre.y, q.z - centre.z));
  const double w = view.width, h = view.height, inner = 1 - 2 * view.margin;
  // Pixels per unit without perspective: a sphere 2 across in 90x60 with no margin gets min(45,
  // 30) = 30.
  const double scale = std::min(inner * w / (high.x - low.x), inner * h / (high.y - low.y));
  // Dividing by 360 halves the angle and turns it into radians. For 50 degrees and 60 rows the
  // focal length is about 64.3 pixels.
  const double focal = view.perspective_degrees > 0
                           ? h / 2 / std::tan(view.perspective_degrees * std::numbers::pi / 360)
                           : 0;
  // Far enough back for the bounding sphere to just touch the cone through the narrower side, less
  // the margin. With the numbers above and a margin of 0.1 that is about 2.86 radii.
  const double camera =
      focal > 0 ? centre.z + radius / std::sin(std::atan(inner * std::min(w, h) / 2 / focal)) : 0;

  std::vector<std::uint16_t> out(static_cast<std::size_t>(view.width) * view.height);
  for (int py = 0; py < view.height; ++py) {
    for (int px = 0; px < view.width; ++px) {
      // The ray: origin o, direction d.
      Point o, d;
      if (focal > 0) {
        o = {centre.x, centre.y, camera};
        // Rows count downwards while y points up, hence the flipped sign. With d.z at -1, t
        // measures distance along z.
        d = {(px + 0.5 - w / 2) / focal, (h / 2 - py - 0.5) / focal, -1};
      } else {
        o = {centre.x + (px + 0.5 - w / 2) / scale, centre.y + (h / 2 - py - 0.5) / scale, 1e6};
        d = {0, 0, -1};
      }
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < p.size(); i += 3) {
        const Point a = p[i], b = p[i + 1], c = p[i + 2];
        const Point e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const Point q{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
        const double det = e1.x * q.x + e1.y * q.y + e1.z * q.z;
        // The ray runs along the triangle's plane. The sign is ignored, so triangles count from
        // both sides.
        if (std::abs(det) < 1e-12) continue;
        const Point s{o.x - a.x, o.y - a.y, o.z - a.z};
        const double u = (s.x * q.x + s.y * q.y + s.z * q.z) / det;
        const Point r{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
        const double v = (d.x * r.x + d.y * r.y + d.z * r.z) / det;
        const double t = (e2.x * r.x + e2.y * r.y + e2.z * r.z) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && t > 0) best = std::min(best, t);
      }
      // The pixel keeps 0, the mark for no coverage.
      if (std::isinf(best)) continue;
      const double z = o.z + best * d.z;
      // 0 at the farthest point of the mesh and 1 at the nearest; a range of 0.5 to 1 gives 32768
      // and 65535.
      const double f = (z - low.z) / (high.z - low.z);
      out[static_cast<std::size_t>(py) * view.width + px] = static_cast<std::uint16_t>(
          std::lround(65535 * (view.depth_low + f * (view.depth_high - view.depth_low))));
    }
  }
  return out;
}

}  // namespace rdot::testing
