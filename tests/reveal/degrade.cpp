/*
 * Makes random-dot stereograms and puts pictures through the damage the reveal tests need:
 * scaling, noise, blur, lossy compression, dithering and a surrounding window. Each function
 * leaves its input alone and returns a new picture, so effects can be chained. Samples are
 * interleaved bytes, row after row from the top, and an index is (y * width + x) * channels +
 * channel. The scaling filter and the blur work in doubles and round to bytes once at the end. The
 * steps that need three channels pass their input through as_rgb first.
 */
#include "degrade.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

namespace rdot::testing {

// One generator runs through the whole picture, so the rows have unrelated dots and the same seed
// gives the same picture. Dots are `dot` pixels wide but one row high, and `dot` must be at least
// 1 or the filling loop would not advance.
RasterPicture copy_style_stereogram(const DepthTruth& depth, int far, int near, unsigned seed,
                                    int dot) {
  RasterPicture out{depth.width, depth.height, 3, {}};
  out.samples.resize(static_cast<std::size_t>(depth.width) * depth.height * 3);
  std::mt19937 random(seed);
  for (int y = 0; y < depth.height; ++y) {
    std::uint8_t* row = out.samples.data() + static_cast<std::size_t>(y) * depth.width * 3;
    for (int x = 0; x < depth.width; x += dot) {
      // The cast keeps the low 8 bits of each draw. A braced list is evaluated left to right, so
      // the order of the three draws is fixed.
      const std::uint8_t c[3] = {static_cast<std::uint8_t>(random()),
                                 static_cast<std::uint8_t>(random()),
                                 static_cast<std::uint8_t>(random())};
      // The last dot is cut at the row's end: with width 10 and dot 4, the dot at 8 covers pixels
      // 8 and 9.
      for (int k = x; k < std::min(depth.width, x + dot); ++k)
        std::copy(c, c + 3, row + 3 * k);
    }
    // Left ends are final before they are copied: every later right end lies further right.
    for (int x = 0; x < depth.width; ++x) {
      const double z = depth.z[static_cast<std::size_t>(y) * depth.width + x];
      // Depth 0 gives the separation `far` and depth 1 gives `near`. With far 100, near 80 and z
      // 0.5, s is 90.
      const int s = static_cast<int>(std::lround(far - (far - near) * z));
      // Adding s to `left`, rather than s / 2 to x, keeps the distance exact for odd s: x = 200
      // and s = 91 link 155 to 246.
      const int left = x - s / 2, right = left + s;
      // A pair that reaches over either side is dropped, and this pixel makes no copy.
      if (left < 0 || right >= depth.width) continue;
      std::copy(row + 3 * left, row + 3 * left + 3, row + 3 * right);
    }
  }
  return out;
}

namespace {

// A sinc windowed by a sinc three times as wide. It is 0 at whole numbers other than 0 and
// negative in places, about -0.135 at 1.5, so results can overshoot the range of the input.
double lanczos(double x) {
  x = std::abs(x);
  // The formula below would be 0 / 0 here; its limit is 1.
  if (x < 1e-9) return 1;
  if (x >= 3) return 0;
  const double p = std::numbers::pi * x;
  return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}

// Resamples one axis: `count` lines of `from` samples (a step of `stride` between samples of a
// line, `line_step` between lines) to `to` samples a line.
std::vector<double> resample_axis(const std::vector<double>& in, int lines, int from, int to,
                                  bool along_rows, int channels) {
  // With along_rows the samples of a line lie next to each other; otherwise a line is a column,
  // and its samples lie `lines` pixels apart.
  std::vector<double> out(static_cast<std::size_t>(lines) * to * channels);
  const double scale = static_cast<double>(to) / from;
  // Shrinking widens the filter so that it averages over the source samples that merge into one.
  // At scale 0.5 it reaches 6 samples to each side, and `stretch` maps that distance back to 3,
  // where lanczos ends.
  const double support = scale < 1 ? 3 / scale : 3;
  const double stretch = scale < 1 ? scale : 1;
  for (int o = 0; o < to; ++o) {
    // Pixel centres lie at half positions, so the picture does not shift. At scale 2, outputs 0
    // and 1 have their centres at -0.25 and 0.25, evenly around source sample 0.
    const double centre = (o + 0.5) / scale - 0.5;
    // The ends of the reach, where the weight is 0, stay out. Centre -0.25 with support 3 gives
    // samples -3 to 2.
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    const int last = static_cast<int>(std::ceil(centre + support)) - 1;
    std::vector<std::pair<int, double>> taps;
    double sum = 0;
    for (int i = first; i <= last; ++i) {
      const double w = lanczos((i - centre) * stretch);
      if (w == 0) continue;
      // Positions outside the line repeat its border sample, so several taps may hold the same
      // index. The weight is taken from the position before clamping.
      taps.emplace_back(std::clamp(i, 0, from - 1), w);
      sum += w;
    }
    // The taps depend on the output position alone, so they are worked out once and used for all
    // lines and channels.
    for (int l = 0; l < lines; ++l) {
      for (int k = 0; k < channels; ++k) {
        double v = 0;
        for (const auto& [i, w] : taps) {
          const std::size_t at = along_rows
                                     ? (static_cast<std::size_t>(l) * from + i) * channels + k
                                     : (static_cast<std::size_t>(i) * lines + l) * channels + k;
          v += in[at] * w;
        }
        const std::size_t put = along_rows
                                    ? (static_cast<std::size_t>(l) * to + o) * channels + k
                                    : (static_cast<std::size_t>(o) * lines + l) * channels + k;
        // The sampled weights do not add up to exactly 1; dividing by their sum keeps a flat area
        // at its level.
        out[put] = v / sum;
      }
    }
  }
  return out;
}

// Filter overshoot and noise leave the byte range, and a bare cast would wrap or be undefined.
// Here -4 becomes 0, 300 becomes 255 and 127.5 becomes 128.
std::uint8_t clamped(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

// The size is rounded, and resample_axis takes its scale from the rounded size, so the picture
// fills the result exactly.
RasterPicture resized(const RasterPicture& picture, double factor) {
  const int width = static_cast<int>(std::lround(picture.width * factor));
  const int height = static_cast<int>(std::lround(picture.height * factor));
  const std::vector<double> in(picture.samples.begin(), picture.samples.end());
  const std::vector<double> across =
      resample_axis(in, picture.height, picture.width, width, true, picture.channels);
  // The rows already have their new width, so this pass has `width` lines, one per column.
  // Swapping the passes would mean changing these sizes too.
  const std::vector<double> both =
      resample_axis(across, width, picture.height, height, false, picture.channels);
  RasterPicture out{width, height, picture.channels, {}};
  for (const double v : both)
    out.samples.push_back(clamped(v));
  return out;
}

// At factor 1.5, outputs 0 to 3 take source pixels 0, 1, 1 and 2: pixel 1 is doubled, its
// neighbours are not.
RasterPicture resized_nearest(const RasterPicture& picture, double factor) {
  const int width = static_cast<int>(std::lround(picture.width * factor));
  const int height = static_cast<int>(std::lround(picture.height * factor));
  RasterPicture out{width, height, picture.channels, {}};
  for (int y = 0; y < height; ++y) {
    // Rounding the size up can point past the end: 5 rows at factor 0.5 become 3, and row 2 would
    // read source row 5.
    const int v = std::min(picture.height - 1, static_cast<int>((y + 0.5) / factor));
    for (int x = 0; x < width; ++x) {
      const int u = std::min(picture.width - 1, static_cast<int>((x + 0.5) / factor));
      const std::uint8_t* p = picture.samples.data() +
                              (static_cast<std::size_t>(v) * picture.width + u) * picture.channels;
      out.samples.insert(out.samples.end(), p, p + picture.channels);
    }
  }
  return out;
}

// Uses the same size and index rules as resized_nearest, so the truth stays aligned with the
// picture. Nothing is interpolated, so a step between two depths gains no levels that were not
// there. The depths themselves are not scaled.
DepthTruth resized(const DepthTruth& depth, double factor) {
  const int width = static_cast<int>(std::lround(depth.width * factor));
  const int height = static_cast<int>(std::lround(depth.height * factor));
  DepthTruth out{width, height, {}};
  for (int y = 0; y < height; ++y) {
    const int v = std::min(depth.height - 1, static_cast<int>((y + 0.5) / factor));
    for (int x = 0; x < width; ++x) {
      const int u = std::min(depth.width - 1, static_cast<int>((x + 0.5) / factor));
      out.z.push_back(depth.z[static_cast<std::size_t>(v) * depth.width + u]);
    }
  }
  return out;
}

// Each sample has its own draw, so the channels of a pixel vary independently. The distribution
// needs a sigma above 0.
RasterPicture with_noise(const RasterPicture& picture, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, sigma);
  RasterPicture out = picture;
  for (std::uint8_t& v : out.samples)
    v = clamped(v + noise(random));
  return out;
}

// Separable: rows into `across`, then columns into `both`. The kernel is cut at three sigma, so
// sigma 1 uses 7 taps. Sigma must be above 0, as the exponent divides by it.
RasterPicture blurred(const RasterPicture& picture, double sigma) {
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> taps;
  double sum = 0;
  for (int i = -reach; i <= reach; ++i) {
    taps.push_back(std::exp(-i * i / (2 * sigma * sigma)));
    sum += taps.back();
  }
  // Without this the picture's brightness would change, as the raw taps do not add up to 1.
  for (double& t : taps)
    t /= sum;
  const int w = picture.width, h = picture.height, c = picture.channels;
  std::vector<double> across(picture.samples.size()), both(picture.samples.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        double v = 0;
        // Positions over the side repeat the border pixel, so the margins do not darken.
        for (int i = -reach; i <= reach; ++i)
          v +=
              taps[i + reach] *
              picture
                  .samples[(static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)) * c + k];
        across[(static_cast<std::size_t>(y) * w + x) * c + k] = v;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        double v = 0;
        for (int i = -reach; i <= reach; ++i)
          v += taps[i + reach] *
               across[(static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x) * c + k];
        both[(static_cast<std::size_t>(y) * w + x) * c + k] = v;
      }
  RasterPicture out{w, h, c, {}};
  for (const double v : both)
    out.samples.push_back(clamped(v));
  return out;
}

// One or two channels give the first one three times; four give the first three. A second or
// fourth channel is dropped without blending.
RasterPicture as_rgb(const RasterPicture& picture) {
  if (picture.channels == 3) return picture;
  RasterPicture out{picture.width, picture.height, 3, {}};
  for (std::size_t i = 0; i < picture.samples.size(); i += picture.channels) {
    const std::uint8_t* p = picture.samples.data() + i;
    if (picture.channels < 3) {
      out.samples.insert(out.samples.end(), {p[0], p[0], p[0]});
    } else {
      out.samples.insert(out.samples.end(), {p[0], p[1], p[2]});
    }
  }
  return out;
}

RasterPicture jpeg_round_trip(const RasterPicture& source, int quality) {
  const RasterPicture picture = as_rgb(source);
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  // The library's standard handler prints the message and ends the process on a fatal error, so no
  // call below returns a failure to check. The same handler serves the decoder.
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  // A null buffer makes the library allocate one and enlarge it as needed. Pointer and size are
  // final after jpeg_finish_compress, and the buffer is the caller's to free.
  jpeg_mem_dest(&compress, &bytes, &size);
  compress.image_width = static_cast<JDIMENSION>(picture.width);
  compress.image_height = static_cast<JDIMENSION>(picture.height);
  compress.input_components = 3;
  compress.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set before; they also set a quality, so the
  // wanted one comes after.
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, quality, TRUE);
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    // The library takes a non-const row but only reads it when compressing. jpeg_write_scanlines
    // advances next_scanline, which ends the loop.
    JSAMPROW row =
        const_cast<JSAMPROW>(picture.samples.data() +
                             static_cast<std::size_t>(compress.next_scanline) * picture.width * 3);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);

  jpeg_decompress_struct decompress{};
  decompress.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, bytes, size);
  jpeg_read_header(&decompress, TRUE);
  // Reading the header picks a default output colour space, so this must come after it and before
  // the start.
  decompress.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decompress);
  RasterPicture out{picture.width, picture.height, 3, {}};
  out.samples.resize(picture.samples.size());
  while (decompress.output_scanline < decompress.output_height) {
    JSAMPROW row = out.samples.data() +
                   static_cast<std::size_t>(decompress.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&decompress, &row, 1);
  }
  jpeg_finish_decompress(&decompress);
  jpeg_destroy_decompress(&decompress);
  // The decoder reads straight from this buffer, so it is freed only once decoding is over.
  std::free(bytes);
  return out;
}

// Levels are 0, 85, 170 and 255. A value of 100 becomes 85, and its error of 15 is passed on as
// 6.5625 right, 2.8125 below left, 4.6875 below and 0.9375 below right. Pixels are visited in
// reading order, so errors go to pixels not yet written.
RasterPicture dithered_64(const RasterPicture& source) {
  const RasterPicture picture = as_rgb(source);
  const int w = picture.width, h = picture.height;
  std::vector<double> v(picture.samples.begin(), picture.samples.end());
  RasterPicture out{w, h, 3, std::vector<std::uint8_t>(v.size())};
  const auto at = [&](int x, int y, int k) {
    return (static_cast<std::size_t>(y) * w + x) * 3 + k;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        const double old = v[at(x, y, k)];
        // Carried errors can push a value outside 0 to 255; the clamp keeps the level among the
        // four.
        const double level = std::clamp(std::round(old / 85), 0.0, 3.0) * 85;
        out.samples[at(x, y, k)] = static_cast<std::uint8_t>(level);
        const double error = old - level;
        // A share that would fall outside the picture is dropped.
        if (x + 1 < w) v[at(x + 1, y, k)] += error * 7 / 16;
        if (y + 1 < h) {
          if (x > 0) v[at(x - 1, y + 1, k)] += error * 3 / 16;
          v[at(x, y + 1, k)] += error * 5 / 16;
          if (x + 1 < w) v[at(x + 1, y + 1, k)] += error * 1 / 16;
        }
      }
    }
  }
  return out;
}

// A 100 x 50 picture gives a 228 x 206 desktop with the picture at (64, 92). Layers are painted
// back to front, and each overwrites the one before, so the picture must come last.
RasterPicture on_desktop(const RasterPicture& source, int& x0, int& y0) {
  const RasterPicture picture = as_rgb(source);
  const int margin = 60, frame = 4, title = 28;
  const int w = picture.width + 2 * margin + 2 * frame;
  const int h = picture.height + 2 * margin + 2 * frame + title;
  RasterPicture out{w, h, 3, {}};
  out.samples.resize(static_cast<std::size_t>(w) * h * 3);
  const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = out.samples.data() + (static_cast<std::size_t>(y) * w + x) * 3;
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      put(x, y, 58, 110, 165);  // the desktop
  const int wx = margin, wy = margin;
  const int ww = picture.width + 2 * frame, wh = picture.height + 2 * frame + title;
  for (int y = wy; y < wy + wh; ++y)
    for (int x = wx; x < wx + ww; ++x)
      put(x, y, 200, 200, 205);  // the frame and the title bar
  // Three buttons at the right of the title bar and a title of dark marks at its left.
  for (int b = 0; b < 3; ++b)
    for (int y = wy + 8; y < wy + 20; ++y)
      for (int x = wx + ww - 20 - 18 * b; x < wx + ww - 8 - 18 * b; ++x)
        put(x, y, 90, 90, 95);
  // Twelve marks, 6 pixels wide and 9 apart; leaving out every third pixel along a row gives them
  // a broken texture like small text.
  for (int c = 0; c < 12; ++c)
    for (int y = wy + 9; y < wy + 19; ++y)
      for (int x = wx + 12 + 9 * c; x < wx + 18 + 9 * c; ++x)
        if ((x + y + c) % 3 != 0) put(x, y, 30, 30, 30);
  x0 = wx + frame;
  y0 = wy + frame + title;
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(picture.samples.data() + static_cast<std::size_t>(y) * picture.width * 3,
                picture.width * 3,
                out.samples.data() + (static_cast<std::size_t>(y + y0) * w + x0) * 3);
  return out;
}

}  // namespace rdot::testing
