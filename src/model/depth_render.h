// Depth maps of triangle meshes: a z-buffer rasteriser, pure and without a GPU.
//
// Coordinates are right-handed: X right, Y up, Z toward the viewer, the model's axes as stored.
// The model is turned by the fixed-axis rotations X, then Y, then Z (v' = Rz Ry Rx v, each angle
// counter-clockwise seen from the positive axis), centred on the middle of its bounding box and
// fitted to the picture inside a margin, its aspect kept. The view is orthographic along -Z, or
// with a vertical field of view from a camera on +Z looking at the centre, far enough that the
// bounding sphere fits. Depth is linear in view-space z; the model's own depth range maps linearly
// to LO..HI of 0..65535 (nearer is larger); pixels that see no surface are 0, the far plane.
//
// Rows are cut into bands rasterised on several threads; each pixel keeps the nearest surface, so
// the result does not depend on the thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rdot {

struct Vertex {
  float x = 0, y = 0, z = 0;
};

struct Triangle {
  Vertex a, b, c;
};

struct DepthView {
  int width = 1280;
  int height = 800;
  double rotate_degrees[3] = {0, 0, 0};  // about X, then Y, then Z
  double perspective_degrees = 0;        // vertical field of view; 0: orthographic
  double margin = 0.05;                  // of each side, in [0, 0.5)
  double depth_low = 0.25;               // the farthest point of the model, as a fraction of 65535
  double depth_high = 1.0;               // the nearest
  // Fit by the bounding sphere instead of the turned bounding box, so that every turn of the
  // model about its centre has the same scale (frames of a turntable).
  bool fit_sphere = false;
  int threads = 1;
};

// The depth map, width * height values row by row from the top.
// REQUIRES: every vertex finite; width, height >= 1; 0 <= margin < 0.5;
// 0 <= depth_low <= depth_high <= 1; 0 <= perspective_degrees < 180. Triangles of zero area add
// nothing; no triangles give an all-far map.
std::vector<std::uint16_t> render_depth(std::span<const Triangle> triangles, const DepthView& view);

}  // namespace rdot
