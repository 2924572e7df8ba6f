// The inputs of "rdot_stereogram make": the depth field and the colours, from files, a word or
// the program's own map, checked against the pixel limit before anything large is allocated.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "make_options.h"
#include "platform/image_read.h"
#include "sirds/stereogram.h"

namespace rdot {

// The depth map at the output size, a row at a time: read or drawn, resampled, inverted and
// smoothed as asked. A map file is opened and its header read when the input is made; its rows
// are read as they are asked for (held whole only for kinds read whole, see image_read.h).
class DepthInput final : public DepthRows {
 public:
  explicit DepthInput(const MakeOptions& options);
  ~DepthInput() override;
  int width() const { return width_; }
  int height() const { return height_; }
  // The bytes held for the map's rows: its window and, when decoded whole, the map itself.
  std::size_t held_bytes() const { return held_bytes_; }
  // Throws Error for a map that turns out bad.
  void next(std::uint16_t* row) override;
  // A binary grey map read as it is, with neither --size nor --smoothing, splits its reading.
  std::size_t raw_bytes() const override;
  void next_raw(int count, std::uint8_t* raw) override;
  void values_of(const std::uint8_t* raw, std::uint16_t* row) const override;
  // A binary grey map in a regular file: its bands read on the threads that make them.
  bool raw_at() const override;
  void raw_rows_at(int first, int count, std::uint8_t* raw) const override;

 private:
  class FileRows;
  std::unique_ptr<FileRows> file_;
  std::unique_ptr<DepthRows> drawn_, resampled_, inverted_, smoothed_;
  DepthField model_depth_;  // a 3D model's depth map, rendered whole
  DepthRows* top_ = nullptr;
  int width_ = 0, height_ = 0;
  std::size_t held_bytes_ = 0;
};

// The whole depth field of DepthInput.
DepthField load_depth(const MakeOptions& options, int threads);

// A frame of an animation: read from path, or converted from a decoded picture, then
// resampled to --size (when given), inverted and smoothed as asked.
DepthField load_depth_frame(const MakeOptions& options, const std::string& path, int threads);
DepthField depth_frame_of(const MakeOptions& options, RasterImage&& image, int threads);

// The engine's settings for the options, with this seed and thread count.
StereogramSettings stereogram_settings_of(const MakeOptions& options, std::uint64_t seed,
                                          int threads);

// Checks the settings against a picture (what: "picture" or "frames") of width x height, fitting
// the far-plane period to the width for --tileable and placing --x-begin. Throws Error, with
// advice for a period too wide.
void check_geometry(const MakeOptions& options, StereogramSettings& settings, int width, int height,
                    std::string_view what, std::string_view advice);

// The random dots, the pattern (checked against the far-plane period, scaled when asked), or
// the texture (as it is: the stereogram stretches it over width x height, the picture's size).
ColourChoice load_colours(const MakeOptions& options, double far_period, int width, int height);

// The program's own depth map (32 x 20 cells, levels 0 to 2) stretched over width x height.
DepthField builtin_depth(int width, int height);

}  // namespace rdot
