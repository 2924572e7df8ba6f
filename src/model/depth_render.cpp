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
  float x, y, key;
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
    if (focal == 0) {
      return {static_cast<float>(half_width + scale * x),
              static_cast<float>(half_height - scale * y), static_cast<float>(p[2])};
    }
    const double distance = camera_z - p[2];
    return {static_cast<float>(half_width + focal * x / distance),
            static_cast<float>(half_height - focal * y / distance),
            static_cast<float>(1 / distance)};
  }
  double z_of_key(double key) const { return focal == 0 ? key : camera_z - 1 / key; }
};

// Runs measure(begin, end, part) over parts of the triangles on the threads, each part's result
// kept apart and combined by the caller, so that the result does not depend on the thread count.
template <typename Result, typename Measure>
std::vector<Result> over_parts(std::size_t count, int threads, const Measure& measure) {
  constexpr int parts = 64;
  std::vector<Result> results(parts);
  std::atomic<int> next{0};
  run_on_threads(threads, [&](int) {
    for (int part; (part = next.fetch_add(1)) < parts;)
      results[part] = measure(count * part / parts, count * (part + 1) / parts);
  });
  return results;
}

struct Box {
  double low[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  double high[3] = {-std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
  void take(const double q[3]) {
    for (int i = 0; i < 3; ++i) {
      low[i] = std::min(low[i], q[i]);
      high[i] = std::max(high[i], q[i]);
    }
  }
};

Projection fit(std::span<const Triangle> triangles, const DepthView& view) {
  Projection p{};
  p.turn = rotation(view.rotate_degrees);
  p.half_width = view.width / 2.0;
  p.half_height = view.height / 2.0;
  const int threads = std::max(1, view.threads);
  // The turned box for a plain fit; the stored box, turned afterwards, for a sphere fit, whose
  // centre must not move as the model turns.
  const Matrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const Matrix& box_turn = view.fit_sphere ? identity : p.turn;
  Box box;
  for (const Box& part :
       over_parts<Box>(triangles.size(), threads, [&](std::size_t begin, std::size_t end) {
         Box b;
         for (std::size_t i = begin; i < end; ++i) {
           for (const Vertex* v : {&triangles[i].a, &triangles[i].b, &triangles[i].c}) {
             double q[3];
             box_turn.apply(*v, q);
             b.take(q);
           }
         }
         return b;
       })) {
    if (part.low[0] > part.high[0]) continue;  // a part without triangles
    box.take(part.low);
    box.take(part.high);
  }
  double* low = box.low;
  double* high = box.high;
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
  } else {
    std::copy(box_centre, box_centre + 3, p.centre);
  }
  // The bounding sphere about the box's centre, where the fit needs it. The turn keeps
  // distances, so a sphere fit measures it in stored space.
  double radius = 0;
  if (view.fit_sphere || view.perspective_degrees > 0) {
    for (const double part :
         over_parts<double>(triangles.size(), threads, [&](std::size_t begin, std::size_t end) {
           double most = 0;
           for (std::size_t i = begin; i < end; ++i) {
             for (const Vertex* v : {&triangles[i].a, &triangles[i].b, &triangles[i].c}) {
               double q[3];
               box_turn.apply(*v, q);
               const double dx = q[0] - box_centre[0], dy = q[1] - box_centre[1],
                            dz = q[2] - box_centre[2];
               most = std::max(most, dx * dx + dy * dy + dz * dz);
             }
           }
           return most;
         }))
      radius = std::max(radius, part);
    radius = std::sqrt(radius);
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
  const double area =
      (double{b.x} - a.x) * (double{c.y} - a.y) - (double{b.y} - a.y) * (double{c.x} - a.x);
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
    return sign * ((double{q.x} - p.x) * (y - p.y) - (double{q.y} - p.y) * (x - p.x));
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

  const int threads = std::max(1, view.threads);

  // Every triangle on the picture, projected in parallel, with the first and last band it
  // reaches (first -1: it adds nothing).
  const std::size_t count = triangles.size();
  std::vector<ScreenVertex> screen(count * 3);
  std::vector<std::pair<int, int>> reach(count);
  run_on_threads(threads, [&](int part) {
    const std::size_t begin = count * part / threads, end = count * (part + 1) / threads;
    for (std::size_t i = begin; i < end; ++i) {
      reach[i] = {-1, -1};
      const Triangle& t = triangles[i];
      if (zero_area(t)) continue;
      ScreenVertex* v = &screen[3 * i];
      v[0] = projection.project(t.a), v[1] = projection.project(t.b),
      v[2] = projection.project(t.c);
      const double y_low = std::min({v[0].y, v[1].y, v[2].y});
      const double y_high = std::max({v[0].y, v[1].y, v[2].y});
      if (!(y_high >= 0.5 && y_low <= height - 0.5)) continue;
      reach[i] = {
          std::clamp(static_cast<int>(std::ceil(y_low - 0.5)), 0, height - 1) / band_rows,
          std::clamp(static_cast<int>(std::floor(y_high - 0.5)), 0, height - 1) / band_rows};
    }
  });
  // The triangles of each band, in order.
  std::vector<std::uint32_t> band_count(bands + 1, 0);
  for (const auto& [first, last] : reach)
    for (int band = first; band >= 0 && band <= last; ++band)
      ++band_count[band + 1];
  for (int band = 0; band < bands; ++band)
    band_count[band + 1] += band_count[band];
  std::vector<std::uint32_t> members(band_count[bands]);
  {
    std::vector<std::uint32_t> next(band_count.begin(), band_count.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      for (int band = reach[i].first; band >= 0 && band <= reach[i].second; ++band)
        members[next[band]++] = static_cast<std::uint32_t>(i);
  }
  std::vector<std::pair<int, int>>().swap(reach);

  std::vector<std::uint16_t> depth(static_cast<std::size_t>(width) * height);
  const double z_span = projection.z_high - projection.z_low;
  const double low = view.depth_low * 65535, range = (view.depth_high - view.depth_low) * 65535;
  std::atomic<int> next_band{0};
  run_on_threads(std::min(threads, bands), [&](int) {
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
            value = static_cast<std::uint16_t>(low + t * range + 0.5);
          }
          depth[static_cast<std::size_t>(first_row + r) * width + x] = value;
        }
      }
    }
  });
  return depth;
}

}  // namespace rdot
