// Small meshes for the model tests: a UV sphere and a block with a notch and a nub, which has no
// symmetry, so that a mirrored axis or a turn in the wrong order shows.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "model/depth_render.h"

namespace rdot::testing {

inline void add_quad(std::vector<Triangle>& out, Vertex a, Vertex b, Vertex c, Vertex d) {
  out.push_back({a, b, c});
  out.push_back({a, c, d});
}

// The six faces of the box from low to high.
inline void add_box(std::vector<Triangle>& out, Vertex l, Vertex h) {
  const Vertex p[8] = {{l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z},
                       {l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}};
  add_quad(out, p[0], p[3], p[2], p[1]);  // -z
  add_quad(out, p[4], p[5], p[6], p[7]);  // +z
  add_quad(out, p[0], p[1], p[5], p[4]);  // -y
  add_quad(out, p[3], p[7], p[6], p[2]);  // +y
  add_quad(out, p[0], p[4], p[7], p[3]);  // -x
  add_quad(out, p[1], p[2], p[6], p[5]);  // +x
}

// A 2 x 1.2 x 1 block, its top-front-left corner cut away, with a nub standing out of its +x face.
inline std::vector<Triangle> notched_block() {
  std::vector<Triangle> out;
  add_box(out, {-1, -0.6f, -0.5f}, {0.2f, 0.6f, 0.5f});
  add_box(out, {0.2f, -0.6f, -0.5f}, {1, 0.1f, 0.5f});
  add_box(out, {0.2f, 0.1f, -0.5f}, {1, 0.6f, 0.0f});
  add_box(out, {1, -0.2f, -0.1f}, {1.6f, 0.0f, 0.1f});
  return out;
}

inline std::vector<Triangle> uv_sphere(int rings, int segments, float radius = 1) {
  std::vector<Triangle> out;
  const auto at = [&](int ring, int segment) {
    const double theta = std::numbers::pi * ring / rings;
    const double phi = 2 * std::numbers::pi * segment / segments;
    return Vertex{static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                  static_cast<float>(radius * std::cos(theta)),
                  static_cast<float>(radius * std::sin(theta) * std::sin(phi))};
  };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const Vertex a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
      if (r > 0) out.push_back({a, d, c});
      if (r + 1 < rings) out.push_back({a, c, b});
    }
  }
  return out;
}

}  // namespace rdot::testing
