#include "model/depth_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/worker_threads.h"

namespace rdot {
namespace {

constexpr int band_rows = 32;

struct Matrix {
  double m[3][3];
  void apply(const Vertex& v, double out[3]) const {
    for (int r = 0; r < 3; ++r)
      out[r] = m[r][0] * v.x + m[r][1] * v.y + m[r][2] * v.z;
  }
};

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix p{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        p.m[r][c] += a.m[r][k] * b.m[k][c];
  return p;
}

// Rz Ry Rx, each turning counter-clockwise seen from its positive axis.
Matrix rotation(const double degrees[3]) {
  const double to_radians = std::numbers::pi / 180;
  const double cx = std::cos(degrees[0] * to_radians), sx = std::sin(degrees[0] * to_radians);
  const double cy = std::cos(degrees[1] * to_radians), sy = std::sin(degrees[1] * to_radians);
  const double cz = std::cos(degrees[2] * to_radians), sz = std::sin(degrees[2] * to_radians);
  const Matrix rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
  const Matrix ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Matrix rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
  return multiply(rz, multiply(ry, rx));
}

// A vertex on the picture: x, y in pixels (pixel centres at half integers), and a key that is
// linear across the picture and larger for nearer points (z itself, or 1 / distance in
// perspective).
struct ScreenVertex {
  double x, y, key;
};

struct Projection {
  Matrix turn;
  double centre[3];      // of the turned model
  double scale;          // orthographic: pixels per model unit
  double focal;          // perspective: pixels at unit distance; 0 when orthographic
  double camera_z;       // perspective: the camera's z, turned model space
  double z_low, z_high;  // the depth range mapped to depth_low..depth_high
  double half_width, half_height;

  ScreenVertex project(const Vertex& v) const {
    double p[3];
    turn.apply(v, p);
    const double x = p[0] - centre[0], y = p[1] - centre[1];
    if (focal == 0) return {half_width + scale * x, half_height - scale * y, p[2]};
    const double distance = camera_z - p[2];
    return {half_width + focal * x / distance, half_height - focal * y / distance, 1 / distance};
  }
  double z_of_key(double key) const { return focal == 0 ? key : camera_z - 1 / key; }
};

Projection fit(std::span<const Triangle> triangles, const DepthView& view) {
  Projection p{};
  p.turn = rotation(view.rotate_degrees);
  p.half_width = view.width / 2.0;
  p.half_height = view.height / 2.0;
  double low[3], high[3];
  std::fill(low, low + 3, std::numeric_limits<double>::infinity());
  std::fill(high, high + 3, -std::numeric_limits<double>::infinity());
  // The turned box for a plain fit; the stored box, turned afterwards, for a sphere fit, whose
  // centre must not move as the model turns.
  const Matrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const Matrix& box_turn = view.fit_sphere ? identity : p.turn;
  for (const Triangle& t : triangles) {
    for (const Vertex* v : {&t.a, &t.b, &t.c}) {
      double q[3];
      box_turn.apply(*v, q);
      for (int i = 0; i < 3; ++i) {
        low[i] = std::min(low[i], q[i]);
        high[i] = std::max(high[i], q[i]);
      }
    }
  }
  if (triangles.empty()) {
    std::fill(low, low + 3, 0.0);
    std::fill(high, high + 3, 0.0);
  }
  double box_centre[3];
  for (int i = 0; i < 3; ++i)
    box_centre[i] = (low[i] + high[i]) / 2;
  if (view.fit_sphere) {
    p.turn.apply({static_cast<float>(box_centre[0]), static_cast<float>(box_centre[1]),
                  static_cast<float>(box_centre[2])},
                 p.centre);
    // The turn keeps distances, so the radius is measured in stored space.
  } else {
    std::copy(box_centre, box_centre + 3, p.centre);
  }
  double radius = 0;
  for (const Triangle& t : triangles) {
    for (const Vertex* v : {&t.a, &t.b, &t.c}) {
      double q[3];
      box_turn.apply(*v, q);
      const double dx = q[0] - box_centre[0], dy = q[1] - box_centre[1], dz = q[2] - box_centre[2];
      radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  const double inner = 1 - 2 * view.margin;
  const double extent_x = view.fit_sphere ? 2 * radius : high[0] - low[0];
  const double extent_y = view.fit_sphere ? 2 * radius : high[1] - low[1];
  p.z_low = view.fit_sphere ? p.centre[2] - radius : low[2];
  p.z_high = view.fit_sphere ? p.centre[2] + radius : high[2];
  if (view.perspective_degrees > 0) {
    const double half_fov = view.perspective_degrees * std::numbers::pi / 360;
    p.focal = p.half_height / std::tan(half_fov);
    // The sphere's outline must fit the shorter side inside the margin.
    const double room = inner * std::min(p.half_width, p.half_height);
    const double outline = std::atan(room / p.focal);
    const double distance = radius > 0 ? radius / std::sin(outline) : 1;
    p.camera_z = p.centre[2] + distance;
  } else {
    const double sx =
        extent_x > 0 ? inner * view.width / extent_x : std::numeric_limits<double>::infinity();
    const double sy =
        extent_y > 0 ? inner * view.height / extent_y : std::numeric_limits<double>::infinity();
    p.scale = std::min(sx, sy);
    if (!std::isfinite(p.scale)) p.scale = 1;
  }
  return p;
}

bool zero_area(const Triangle& t) {
  const double ux = t.b.x - t.a.x, uy = t.b.y - t.a.y, uz = t.b.z - t.a.z;
  const double vx = t.c.x - t.a.x, vy = t.c.y - t.a.y, vz = t.c.z - t.a.z;
  const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
  return cx == 0 && cy == 0 && cz == 0;
}

// Keeps in keys (the band's rows, from first_row) the nearest key of the triangle at every pixel
// centre it covers; a centre on an edge counts as covered.
void rasterise(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int width,
               int first_row, int rows, float* keys) {
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (area == 0 || !std::isfinite(area)) return;
  const double x_low = std::min({a.x, b.x, c.x}), x_high = std::max({a.x, b.x, c.x});
  const double y_low = std::min({a.y, b.y, c.y}), y_high = std::max({a.y, b.y, c.y});
  const int x0 = std::max(0, static_cast<int>(std::ceil(x_low - 0.5)));
  const int x1 = std::min(width - 1, static_cast<int>(std::floor(x_high - 0.5)));
  const int y0 = std::max(first_row, static_cast<int>(std::ceil(y_low - 0.5)));
  const int y1 = std::min(first_row + rows - 1, static_cast<int>(std::floor(y_high - 0.5)));
  if (x0 > x1 || y0 > y1) return;
  const double sign = area > 0 ? 1 : -1;
  // Edge functions, each >= 0 inside, and their steps along a row.
  const auto edge = [sign](const ScreenVertex& p, const ScreenVertex& q, double x, double y) {
    return sign * ((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x));
  };
  const double step0 = -sign * (c.y - b.y), step1 = -sign * (a.y - c.y),
               step2 = -sign * (b.y - a.y);
  const double inverse_area = 1 / (sign * area);
  for (int y = y0; y <= y1; ++y) {
    const double cy = y + 0.5, cx = x0 + 0.5;
    double w0 = edge(b, c, cx, cy), w1 = edge(c, a, cx, cy), w2 = edge(a, b, cx, cy);
    float* row = keys + static_cast<std::size_t>(y - first_row) * width;
    for (int x = x0; x <= x1; ++x, w0 += step0, w1 += step1, w2 += step2) {
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      const float key = static_cast<float>((w0 * a.key + w1 * b.key + w2 * c.key) * inverse_area);
      row[x] = std::max(row[x], key);
    }
  }
}

}  // namespace

std::vector<std::uint16_t> render_depth(std::span<const Triangle> triangles,
                                        const DepthView& view) {
  const Projection projection = fit(triangles, view);
  const int width = view.width, height = view.height;
  const int bands = (height + band_rows - 1) / band_rows;

  // The picture's triangles, and for each band the ones that reach it.
  std::vector<ScreenVertex> screen;
  screen.reserve(triangles.size() * 3);
  std::vector<std::uint32_t> band_count(bands + 1, 0);
  std::vector<std::pair<int, int>> reach;  // first and last band of each kept triangle
  reach.reserve(triangles.size());
  for (const Triangle& t : triangles) {
    if (zero_area(t)) continue;
    const ScreenVertex a = projection.project(t.a), b = projection.project(t.b),
                       c = projection.project(t.c);
    const double y_low = std::min({a.y, b.y, c.y}), y_high = std::max({a.y, b.y, c.y});
    if (!(y_high >= 0.5 && y_low <= height - 0.5)) continue;
    const int first =
        std::clamp(static_cast<int>(std::ceil(y_low - 0.5)), 0, height - 1) / band_rows;
    const int last =
        std::clamp(static_cast<int>(std::floor(y_high - 0.5)), 0, height - 1) / band_rows;
    screen.insert(screen.end(), {a, b, c});
    reach.emplace_back(first, last);
    for (int band = first; band <= last; ++band)
      ++band_count[band + 1];
  }
  for (int band = 0; band < bands; ++band)
    band_count[band + 1] += band_count[band];
  std::vector<std::uint32_t> members(band_count[bands]);
  {
    std::vector<std::uint32_t> next(band_count.begin(), band_count.end() - 1);
    for (std::size_t i = 0; i < reach.size(); ++i)
      for (int band = reach[i].first; band <= reach[i].second; ++band)
        members[next[band]++] = static_cast<std::uint32_t>(i);
  }

  std::vector<std::uint16_t> depth(static_cast<std::size_t>(width) * height);
  const double z_span = projection.z_high - projection.z_low;
  const double low = view.depth_low * 65535, range = (view.depth_high - view.depth_low) * 65535;
  std::atomic<int> next_band{0};
  const int threads = std::max(1, std::min(view.threads, bands));
  run_on_threads(threads, [&](int) {
    std::vector<float> keys(static_cast<std::size_t>(band_rows) * width);
    for (int band; (band = next_band.fetch_add(1)) < bands;) {
      const int first_row = band * band_rows;
      const int rows = std::min(band_rows, height - first_row);
      std::fill(keys.begin(), keys.end(), -std::numeric_limits<float>::infinity());
      for (std::uint32_t i = band_count[band]; i < band_count[band + 1]; ++i) {
        const ScreenVertex* v = &screen[std::size_t{members[i]} * 3];
        rasterise(v[0], v[1], v[2], width, first_row, rows, keys.data());
      }
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
          const float key = keys[static_cast<std::size_t>(r) * width + x];
          std::uint16_t value = 0;
          if (key != -std::numeric_limits<float>::infinity()) {
            const double z = projection.z_of_key(key);
            const double t = z_span > 0 ? std::clamp((z - projection.z_low) / z_span, 0.0, 1.0) : 1;
            value = static_cast<std::uint16_t>(std::lround(low + t * range));
          }
          depth[static_cast<std::size_t>(first_row + r) * width + x] = value;
        }
      }
    }
  });
  return depth;
}

}  // namespace rdot
