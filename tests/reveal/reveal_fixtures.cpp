/*
 * Builds known depth maps and sample pictures, and scores a revealed depth map against the truth.
 * Depths run from 0, the background, to 1, the nearest, and are stored row by row like the
 * samples. The score first fits a line from the revealed greys to the true depths, so a result is
 * judged by its shape and not by its own scale and offset. Areas close to depth edges are left
 * out, and unknown pixels are counted apart.
 */
#include "reveal_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace rdot::testing {

// The front half of a sphere, its depth scaled to peak at 1. In a 200 x 100 map the radius is 35,
// and 21 pixels from the centre the depth is sqrt(1 - 0.36) = 0.8.
DepthTruth sphere_depth(int width, int height) {
  DepthTruth depth{width, height, {}};
  const double cx = width / 2.0, cy = height / 2.0, radius = 0.35 * std::min(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
      depth.z.push_back(d2 < 1 ? std::sqrt(1 - d2) : 0.0);
    }
  }
  return depth;
}

DepthTruth steps_depth(int width, int height, int levels) {
  DepthTruth depth{width, height, {}};
  const int left = width / 4, right = width - width / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool plate = x >= left && x < right && y >= height / 5 && y < height - height / 5;
      // Integer division cuts the plate into equal bands numbered 1 to `levels`. With width 320
      // and 4 levels it spans 80 to 279: x = 80 gives band 1, 130 gives 2 and 279 gives 4, which
      // is depth 1.
      const int band = plate ? 1 + (x - left) * levels / (right - left) : 0;
      depth.z.push_back(static_cast<double>(band) / levels);
    }
  }
  return depth;
}

// Dividing by width - 1 makes the last column exactly 1, so the width must be at least 2.
DepthTruth ramp_depth(int width, int height) {
  DepthTruth depth{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      depth.z.push_back(static_cast<double>(x) / (width - 1));
  }
  return depth;
}

RasterPicture eight_bit(const RasterImage& image) {
  RasterPicture picture{image.width, image.height, image.channels, {}};
  // Adding half of max_value rounds to nearest: 32768 of 65535 becomes 128. The largest product,
  // 65535 * 255, fits in an int.
  for (const std::uint16_t sample : image.samples)
    picture.samples.push_back(
        static_cast<std::uint8_t>((sample * 255 + image.max_value / 2) / image.max_value));
  return picture;
}

RasterPicture grey_picture(const DepthTruth& depth) {
  RasterPicture picture{depth.width, depth.height, 1, {}};
  for (const double z : depth.z)
    picture.samples.push_back(static_cast<std::uint8_t>(std::lround(255 * z)));
  return picture;
}

// Blends random grid values 10 pixels apart, then adds grain of -20 to 20 to each sample, so there
// is both coarse and fine texture to match.
RasterPicture value_noise_pattern(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  const int cell = 10;
  // A pixel also reads the grid point after its cell. At width 325 the last pixel is in cell 32
  // and reads point 33, so 34 columns are needed.
  const int columns = width / cell + 2, rows = height / cell + 2;
  std::vector<int> grid(static_cast<std::size_t>(columns) * rows * 3);
  for (int& v : grid)
    v = static_cast<int>(random() % 256);
  RasterPicture picture{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int gx = x / cell, gy = y / cell;
      const double fx = (x % cell) / double{cell}, fy = (y % cell) / double{cell};
      for (int k = 0; k < 3; ++k) {
        const auto at = [&](int cx, int cy) { return grid[(cy * columns + cx) * 3 + k]; };
        const double top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
        const double bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
        // The cast comes before the subtraction; in the generator's unsigned type a small draw
        // minus 20 would wrap to a huge number.
        const double grain = static_cast<int>(random() % 41) - 20;
        picture.samples.push_back(static_cast<std::uint8_t>(
            std::clamp(top * (1 - fy) + bottom * fy + grain, 0.0, 255.0)));
      }
    }
  }
  return picture;
}

// Anything but one channel is labelled P6, so the picture must then have three. The single newline
// ends the header, and the raw bytes follow at once.
void write_netpbm(const std::string& path, const RasterPicture& picture) {
  std::ofstream out(path, std::ios::binary);
  out << (picture.channels == 1 ? "P5" : "P6") << ' ' << picture.width << ' ' << picture.height
      << " 255\n";
  out.write(reinterpret_cast<const char*>(picture.samples.data()),
            static_cast<std::streamsize>(picture.samples.size()));
}

// `border` columns are skipped at the left and right, none at the top and bottom. Truth and result
// must have the same size, as one index serves both.
Fit accuracy(const DepthTruth& truth, const RevealResult& result, int border) {
  const int width = truth.width, height = truth.height;
  const auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
  // Pixels on a depth edge, then everything within 8 pixels of one (a square around each).
  std::vector<char> edge(truth.z.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double z = truth.z[index(x, y)];
      // Marks the left or upper pixel of a jump over 0.02; the square drawn around it below takes
      // in the other side.
      if ((x + 1 < width && std::abs(z - truth.z[index(x + 1, y)]) > 0.02) ||
          (y + 1 < height && std::abs(z - truth.z[index(x, y + 1)]) > 0.02))
        edge[index(x, y)] = 1;
    }
  }
  std::vector<char> near_edge(truth.z.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!edge[index(x, y)]) continue;
      for (int v = std::max(0, y - 8); v <= std::min(height - 1, y + 8); ++v) {
        for (int u = std::max(0, x - 8); u <= std::min(width - 1, x + 8); ++u)
          near_edge[index(u, v)] = 1;
      }
    }
  }
  std::vector<std::pair<double, double>> points;  // (grey, true depth) of known pixels
  int unknown = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = border; x < width - border; ++x) {
      if (near_edge[index(x, y)]) continue;
      // An empty `known` means that all pixels count as known. Unknown ones stay out of the fit
      // and of `measured`.
      if (!result.known.empty() && result.known[index(x, y)] == 0) {
        ++unknown;
        continue;
      }
      points.emplace_back(result.depth[index(x, y)] / 255.0, truth.z[index(x, y)]);
    }
  }
  Fit fit;
  fit.measured = static_cast<int>(points.size());
  fit.unknown = unknown;
  // Nothing to fit or divide by, so the other fields keep their defaults.
  if (points.empty()) return fit;
  // Least squares, then again over the points within 0.1 of the first line, so that a few
  // outliers (which still count as misses below) do not tilt the line off the rest.
  double offset = 0;
  for (int pass = 0; pass < 2; ++pass) {
    double sg = 0, sz = 0, sgg = 0, sgz = 0, n = 0;
    for (const auto& [g, z] : points) {
      if (pass == 1 && std::abs(fit.slope * g + offset - z) > 0.1) continue;
      sg += g, sz += z, sgg += g * g, sgz += g * z, n += 1;
    }
    // If no point lies near the first line, that line is kept.
    if (n == 0) break;
    // Zero when all greys are equal; the line is then flat at the mean depth. Greys 0.2 and 0.8
    // for depths 0 and 1 give slope 0.6 / 0.36 = 1.67 and offset -0.33.
    const double spread = n * sgg - sg * sg;
    fit.slope = spread > 0 ? (n * sgz - sg * sz) / spread : 0;
    offset = (sz - fit.slope * sg) / n;
  }
  int within = 0, shape = 0, within_shape = 0;
  for (const auto& [g, z] : points) {
    const bool close = std::abs(fit.slope * g + offset - z) <= 0.05;
    within += close;
    // Pixels above the background are also scored by themselves, as a large flat background could
    // hide a badly read shape in the overall share.
    shape += z > 0.02;
    within_shape += close && z > 0.02;
  }
  fit.within = within / static_cast<double>(fit.measured);
  fit.measured_shape = shape;
  // A truth without any raised pixel has no shape to miss and scores 1.
  fit.within_shape = shape > 0 ? within_shape / static_cast<double>(shape) : 1;
  return fit;
}

}  // namespace rdot::testing
