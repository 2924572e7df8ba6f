/*
 * Turns the parsed options of make into what the stereogram engine works from: depth rows,
 * settings and colours. DepthInput builds a chain of row sources, each pulling from the one below
 * it: a file or a drawn map, then resampling, inversion and smoothing where asked, with top_ as
 * the end that callers read. load_depth drains such a chain into a whole field, while
 * depth_frame_of takes a picture already decoded through the same kinds of step.
 * stereogram_settings_of only copies options; check_geometry then tests the settings against the
 * real size and may change the period. load_colours relies on a far-plane period that matches
 * those final settings.
 */
#include "make_inputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/worker_threads.h"
#include "model/depth_render.h"
#include "platform/image_read.h"
#include "platform/model_loader.h"
#include "program/depth_map.h"
#include "sirds/depth_samples.h"

namespace rdot {
namespace {

constexpr int default_width = 1280;
constexpr int default_height = 800;

// Depth maps are read a row at a time; patterns and textures (and maps of a kind read whole) are
// held whole.
ImageLimits depth_limits() {
  ImageLimits limits;
  limits.max_pixels = max_depth_pixels;
  limits.max_side = max_depth_side;
  limits.max_whole_pixels = max_picture_pixels;
  return limits;
}

// Holds patterns and textures to the smaller limit for whole pictures, not the larger one that
// depth maps read by rows may use.
RasterImage read_limited(const std::string& path) {
  return read_image_file(path, {.max_pixels = max_picture_pixels});
}

// One row of a depth map read from its file and turned into depth by the engine's conversion.
class DepthConversion {
 public:
  // The sample buffer is allocated only when rows cannot be taken as packed single-channel data.
  // Its being empty is then the flag that packed() and next_row() test, so nothing else may resize
  // it.
  DepthConversion(const ImageReader& reader, bool invert)
      : depth_(reader.channels(), reader.max_value(), invert) {
    if (!reader.packed() || reader.channels() != 1) {
      samples_.resize(static_cast<std::size_t>(reader.width()) * reader.channels());
    }
  }

  // Whether rows come as the file's bytes, which packed_values converts.
  bool packed() const { return samples_.empty(); }

  // Uses only depth_, never the sample buffer or the reader, so a row can be converted apart from
  // the reading of it.
  void packed_values(const std::uint8_t* in, std::uint16_t* out, std::size_t width) const {
    depth_.convert_packed(in, out, width);
  }

  // Each call consumes the reader's next row. The caller must provide room for width values at
  // out.
  void next_row(ImageReader& reader, std::uint16_t* out, std::size_t width) {
    if (samples_.empty()) {
      depth_.convert_packed(reader.read_packed_row(), out, width);
      return;
    }
    // Colour and alpha maps, and those the reader does not offer packed, are unpacked to 16-bit
    // samples first and then reduced to one depth value a pixel.
    reader.read_row(samples_.data());
    depth_.convert(samples_.data(), out, width);
  }

 private:
  SamplesToDepth depth_;
  UnclearedVector<std::uint16_t> samples_;
};

// Patterns and textures of any sample depth are brought to 8-bit RGB here, so the later steps
// handle a single pixel format.
PatternImage pattern_from_image(const RasterImage& image) {
  PatternImage pattern;
  pattern.width = image.width;
  pattern.height = image.height;
  pattern.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const int channels = image.channels;
  const std::int64_t max_value = image.max_value;
  const auto byte = [&](std::uint16_t v) {
    // Adding half of max_value rounds to nearest. With a maximum of 15, a sample of 7 gives (1785
    // + 7) / 15 = 119; with a maximum of 255 every sample stays as it is.
    return static_cast<std::uint8_t>((v * std::int64_t{255} + max_value / 2) / max_value);
  };
  const std::uint16_t* in = image.samples.data();
  for (Rgb& p : pattern.pixels) {
    // One or two channels mean grey, repeated into red, green and blue. Alpha is not read: the
    // step by channels passes over it.
    p = channels >= 3 ? Rgb{byte(in[0]), byte(in[1]), byte(in[2])}
                      : Rgb{byte(in[0]), byte(in[0]), byte(in[0])};
    in += channels;
  }
  return pattern;
}

// Every value v of the source's rows becomes 65535 - v.
class InvertedRows final : public DepthRows {
 public:
  // Keeps a reference, so the source must live as long as this object. It reads into the caller's
  // row and inverts it in place, with no buffer of its own.
  InvertedRows(DepthRows& source, int width) : source_(source), width_(width) {}
  void next(std::uint16_t* row) override {
    source_.next(row);
    for (int x = 0; x < width_; ++x)
      row[x] = static_cast<std::uint16_t>(max_depth_value - row[x]);
  }

 private:
  DepthRows& source_;
  int width_;
};

// The program's own map: 32 x 20 cells, levels 0 to 2.
CellDepthRows builtin_rows(int width, int height) {
  // The cells are kept as one flat list in reading order, and the highest level is found along the
  // way to give the scale.
  std::vector<int> levels;
  int max_level = 0;
  for (const std::string_view line : built_in_depth_lines()) {
    std::string_view rest = line;
    while (!rest.empty()) {
      // Skips spaces and commas before a number. After a trailing comma nothing is left,
      // from_chars then reports an error and the line ends there.
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ','))
        rest.remove_prefix(1);
      int value = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (error != std::errc()) break;
      levels.push_back(value);
      max_level = std::max(max_level, value);
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
  }
  // The top level passed on is at least 1, even if every cell were 0.
  return CellDepthRows(std::move(levels), depth_columns, depth_rows, std::max(1, max_level), width,
                       height);
}

}  // namespace

// A map file's rows as depth.
class DepthInput::FileRows final : public DepthRows {
 public:
  // The reader opens the file first, since the conversion is built from its channels and maximum.
  // Inversion is part of the conversion, so it applies to raw and ordinary reading alike.
  FileRows(const std::string& path, bool invert)
      : reader_(path, depth_limits()), conversion_(reader_, invert) {}
  void next(std::uint16_t* row) override {
    conversion_.next_row(reader_, row, static_cast<std::size_t>(reader_.width()));
  }
  // A binary grey map's rows are taken as the file's bytes and converted on the workers.
  std::size_t raw_bytes() const override {
    // Zero tells the caller that rows cannot be had as raw bytes and must be taken with next().
    if (!conversion_.packed()) return 0;
    // Samples above 255 take two bytes: a map 1000 pixels wide with a maximum of 65535 has rows of
    // 2000 bytes.
    return static_cast<std::size_t>(reader_.width()) * (reader_.max_value() > 255 ? 2 : 1);
  }
  void next_raw(int count, std::uint8_t* raw) override { reader_.read_packed_rows(count, raw); }
  bool raw_at() const override { return raw_bytes() > 0 && reader_.reads_at(); }
  void raw_rows_at(int first, int count, std::uint8_t* raw) const override {
    reader_.read_packed_rows_at(first, count, raw);
  }
  void values_of(const std::uint8_t* raw, std::uint16_t* row) const override {
    conversion_.packed_values(raw, row, static_cast<std::size_t>(reader_.width()));
  }
  ImageReader& reader() { return reader_; }

 private:
  // Must stay declared before conversion_, which is constructed from it; members are initialised
  // in the order of declaration.
  ImageReader reader_;
  DepthConversion conversion_;
};

DepthInput::DepthInput(const MakeOptions& o) {
  // These sizes hold for models, text and the built-in map. A map file replaces the defaults with
  // its own size further down.
  width_ = o.width.value_or(default_width);
  height_ = o.height.value_or(default_height);
  const bool model = o.depth_path && is_model_path(*o.depth_path);
  // The options for viewing a model would do nothing on any other source, so they are refused,
  // naming the first one given.
  if (!o.model_view_given.empty() && !model) {
    throw Error(o.model_view_given.front().first +
                " is for a 3D model as DEPTH (STL, OBJ, PLY, glTF, ...)");
  }
  if (model) {
    DepthView view = o.model_view;
    view.width = width_;
    view.height = height_;
    view.threads = thread_count(o.threads);
    const std::vector<Triangle> triangles = load_model(*o.depth_path);
    const std::vector<std::uint16_t> values = render_depth(triangles, view);
    // The rendered map is kept in the object at two bytes a pixel and counted as held: 1280 x 800
    // adds 2048000 bytes.
    model_depth_.width = width_;
    model_depth_.height = height_;
    model_depth_.values.resize(values.size());
    std::copy(values.begin(), values.end(), model_depth_.values.begin());
    held_bytes_ += 2 * values.size();
    drawn_ = std::make_unique<FieldRows>(model_depth_);
  } else if (o.text) {
    drawn_ = std::make_unique<TextDepthRows>(*o.text, width_, height_);
  } else if (!o.depth_path) {
    drawn_ = std::make_unique<CellDepthRows>(builtin_rows(width_, height_));
  } else {
    file_ = std::make_unique<FileRows>(*o.depth_path, o.invert);
    const ImageReader& reader = file_->reader();
    const std::size_t samples =
        static_cast<std::size_t>(reader.width()) * static_cast<std::size_t>(reader.channels());
    // One row of 16-bit samples is counted for every file. A map that is not streamed adds all its
    // rows: 1000 x 500 in grey adds 2000 and then 1000000 bytes.
    held_bytes_ += 2 * samples;
    if (!reader.streamed()) held_bytes_ += 2 * samples * static_cast<std::size_t>(reader.height());
    width_ = o.width.value_or(reader.width());
    height_ = o.height.value_or(reader.height());
    top_ = file_.get();
    // The resampling stage is added only when the size differs. Without it the file stays on top
    // of the chain, which is what keeps raw reading possible.
    if (width_ != reader.width() || height_ != reader.height()) {
      resampled_ =
          std::make_unique<ResampledRows>(*file_, reader.width(), reader.height(), width_, height_);
      // Four bytes for each source column and twelve for each output column: from 2000 wide to
      // 1000 wide this counts 8000 + 12000 = 20000 bytes.
      held_bytes_ +=
          4 * static_cast<std::size_t>(reader.width()) + 12 * static_cast<std::size_t>(width_);
      top_ = resampled_.get();
    }
  }
  // drawn_ is set for models, text and the built-in map only; for a map file top_ already points
  // at the file or its resampler.
  if (drawn_) top_ = drawn_.get();
  held_bytes_ += 2 * static_cast<std::size_t>(width_);
  // A map file is inverted as it is read; a drawn one (a model's too) before the smoothing.
  if (o.invert && (!o.depth_path || model)) {
    inverted_ = std::make_unique<InvertedRows>(*top_, width_);
    top_ = inverted_.get();
  }
  // Smoothing comes last, so its radius is in output pixels whatever the size of the map.
  if (o.smoothing > 0) {
    smoothed_ = std::make_unique<SmoothedRows>(*top_, width_, height_, o.smoothing);
    // With a smoothing of 4 this is 4 + 2 x 9 = 22 bytes a column, or 28160 bytes for a width of
    // 1280.
    held_bytes_ += (4 + 2 * (2 * static_cast<std::size_t>(o.smoothing) + 1)) *
                   static_cast<std::size_t>(width_);
    top_ = smoothed_.get();
  }
}

// Defined here because FileRows is complete only in this file, and unique_ptr needs the complete
// type to delete it.
DepthInput::~DepthInput() = default;

void DepthInput::next(std::uint16_t* row) {
  top_->next(row);
}

std::size_t DepthInput::raw_bytes() const {
  // Raw rows are offered only while the file itself is the top of the chain, as a resampling or
  // smoothing stage would otherwise be bypassed. Inverting a file does not prevent it, since
  // values_of does that.
  return top_ == file_.get() && file_ ? file_->raw_bytes() : 0;
}

void DepthInput::next_raw(int count, std::uint8_t* raw) {
  // To be called only when raw_bytes() is above zero: for a drawn map there is no file_ to read
  // from. The same holds for values_of and raw_rows_at.
  file_->next_raw(count, raw);
}

void DepthInput::values_of(const std::uint8_t* raw, std::uint16_t* row) const {
  file_->values_of(raw, row);
}

bool DepthInput::raw_at() const {
  // raw_bytes() is tested first, which also guarantees that file_ is set before it is used.
  return raw_bytes() > 0 && file_->raw_at();
}

void DepthInput::raw_rows_at(int first, int count, std::uint8_t* raw) const {
  file_->raw_rows_at(first, count, raw);
}

DepthField builtin_depth(int width, int height) {
  CellDepthRows rows = builtin_rows(width, height);
  DepthField depth;
  depth.width = width;
  depth.height = height;
  depth.values.resize(static_cast<std::size_t>(width) * height);
  // The row source hands out its rows in order from the top, so the loop must go through y in
  // sequence.
  for (int y = 0; y < height; ++y)
    rows.next(depth.values.data() + static_cast<std::size_t>(y) * width);
  return depth;
}

DepthField load_depth(const MakeOptions& o, int /*threads*/) {
  // The size is asked of the input and not of the options, because a map file without --size
  // brings its own.
  DepthInput input(o);
  DepthField depth;
  depth.width = input.width();
  depth.height = input.height();
  depth.values.resize(static_cast<std::size_t>(depth.width) * depth.height);
  for (int y = 0; y < depth.height; ++y)
    input.next(depth.values.data() + static_cast<std::size_t>(y) * depth.width);
  return depth;
}

DepthField load_depth_frame(const MakeOptions& o, const std::string& path, int threads) {
  // Works on a copy with only the path changed, so every frame gets the same size, inversion and
  // smoothing and the caller's options stay untouched.
  MakeOptions frame = o;
  frame.depth_path = path;
  return load_depth(frame, threads);
}

DepthField depth_frame_of(const MakeOptions& o, RasterImage&& image, int /*threads*/) {
  // Grey samples to depth, colour ones by their luma (Rec. 601 weights), as a map file's rows;
  // a fully transparent pixel is on the far plane, inverted or not.
  DepthField depth;
  depth.width = image.width;
  depth.height = image.height;
  depth.values.resize(static_cast<std::size_t>(image.width) * image.height);
  const int channels = image.channels;
  // Two channels are grey with alpha and four are colour with alpha; the alpha sample is the last
  // of the pixel.
  const bool colour = channels >= 3, alpha = channels == 2 || channels == 4;
  const std::int64_t max_value = image.max_value;
  const std::uint16_t* in = image.samples.data();
  for (std::size_t i = 0; i < depth.values.size(); ++i, in += channels) {
    // Only an alpha of exactly 0 counts. Skipping the rest here keeps inversion from bringing such
    // a pixel to the front.
    if (alpha && in[channels - 1] == 0) {
      depth.values[i] = 0;
      continue;
    }
    // The weights add up to 1000, so grey is multiplied by 1000 to share one scale. Full red at a
    // maximum of 255 gives 76245, which the rounded division below turns into 19595 of 65535. The
    // products can pass 32 bits, hence the 64-bit arithmetic.
    const std::int64_t level =
        colour ? 299 * std::int64_t{in[0]} + 587 * std::int64_t{in[1]} + 114 * std::int64_t{in[2]}
               : 1000 * std::int64_t{in[0]};
    auto value = static_cast<std::uint16_t>((level * max_depth_value + 500 * max_value) /
                                            (1000 * max_value));
    if (o.invert) value = static_cast<std::uint16_t>(max_depth_value - value);
    depth.values[i] = value;
  }
  // --size sets width and height together, so testing the width is enough before reading the
  // height.
  if (o.width && (*o.width != depth.width || *o.height != depth.height))
    depth = resample_depth(depth, *o.width, *o.height);
  smooth_depth(depth, o.smoothing);
  return depth;
}

StereogramSettings stereogram_settings_of(const MakeOptions& o, std::uint64_t seed, int threads) {
  // The starting column is not set here: it depends on the picture's width, so check_geometry
  // places it.
  StereogramSettings settings;
  settings.eye_separation_inches = o.eye_separation_inches;
  settings.dpi = o.dpi;
  settings.depth_fraction = o.depth_fraction;
  settings.cross_eyed = o.cross_eyed;
  settings.hidden_surface = o.hidden_surface;
  settings.tileable = o.tileable;
  settings.oversample = o.oversample;
  settings.guides = o.guides == GuideOption::top      ? GuidePlace::top
                    : o.guides == GuideOption::bottom ? GuidePlace::bottom
                                                      : GuidePlace::none;
  settings.guide_size = o.guide_size;
  settings.mask = o.mask;
  // load_colours magnifies a pattern's own pixels, so the engine's dots stay at 1 then; otherwise
  // the engine would enlarge a second time. Random dots are enlarged through this field.
  settings.dot_size = o.pattern_path ? 1 : o.magnify_pattern;
  settings.seed = seed;
  settings.threads = threads;
  return settings;
}

// The order matters: the tileable fit may change the period, so it runs before the tests that
// compare the period with the width and the guides. Settings are changed in place.
void check_geometry(const MakeOptions& o, StereogramSettings& settings, int width, int height,
                    std::string_view what, std::string_view advice) {
  const std::string noun(what);
  // Taken before the fit, to measure afterwards how far the fit moved the period.
  const double asked_period = far_period(settings);
  if (o.tileable) {
    // Rows wrap around: the far-plane period becomes the nearest that divides the width, within
    // a quarter of the asked one (further off, the picture would not be the one asked for).
    settings = fit_tileable_period(settings, width);
    const double period = far_period(settings);
    const int working = separation_for(0, eye_separation_pixels(settings), settings.depth_fraction,
                                       settings.cross_eyed);
    // The division is tested in the finer pixels of --oversample, the ones the separations are
    // counted in. Plainly, 1280 is a multiple of 128 but not of 125.
    const bool divides = working > 0 && (std::int64_t{width} * settings.oversample) % working == 0;
    // A period under 2 or not below the width is left to the tests further down, whose messages
    // say more. For 125 asked, a fit may be off by up to 31.25, so 128 passes.
    if (asked_period >= 2 && asked_period < width &&
        (!divides || std::abs(period - asked_period) > asked_period / 4)) {
      throw Error("--tileable: no far-plane period within a quarter of " +
                  std::to_string(std::lround(asked_period)) + " pixels divides the width (" +
                  std::to_string(width) + "): choose another --size or --eye-separation");
    }
  }
  // Read again, since the fit above may have replaced the settings.
  const double period = far_period(settings);
  if (period < 2)
    throw Error("the far-plane period is under 2 pixels: raise --dpi or --eye-separation");
  if (period >= width) {
    throw Error("the far-plane period (" + std::to_string(static_cast<int>(period)) +
                " pixels) is not narrower than the " + noun + " (" + std::to_string(width) +
                "): " + std::string(advice) + ", or widen --size");
  }
  // A mark exactly as wide as the period is refused too, as two marks one period apart would then
  // meet.
  if (o.guide_size >= period) {
    throw Error("--guide-size " + std::to_string(o.guide_size) +
                " is not smaller than the far-plane period (" +
                std::to_string(static_cast<int>(period)) + " pixels): the marks would touch");
  }
  // The guide band may take at most a quarter of the height: a band of 20 rows needs a picture of
  // at least 80.
  if (o.guides != GuideOption::none && guide_band_height(settings) * 4 > height) {
    throw Error("the " + noun + " " + (what == "frames" ? "are" : "is") + " too low for guides (" +
                std::to_string(height) + " rows): give --guides none or a taller --size");
  }
  if (o.x_begin >= width) {
    throw Error("--x-begin " + std::to_string(o.x_begin) + " is not inside the " + noun + " (" +
                std::to_string(width) + " pixels wide)");
  }
  // The centre can be resolved only now that the width is known; an odd width rounds down, 1281
  // giving column 640.
  settings.x_begin = o.x_begin_centre ? width / 2 : o.x_begin;
}

// Three exclusive ways to colour the picture, tried in the order texture, pattern, random dots.
// Each of the first two returns early, leaving the rest of the choice at its defaults.
ColourChoice load_colours(const MakeOptions& o, double far_period, int width, int height) {
  ColourChoice choice;
  if (o.texture_path) {
    choice.use_texture = true;
    choice.texture = pattern_from_image(read_limited(*o.texture_path));
    // Stretched over the same grid as the depth map (pixel centre to pixel centre), so a texture
    // aligned with the map stays aligned; but from the nearest pixel, not interpolated as the map
    // is, so that no colour appears that the texture lacks and its background stays exact. The
    // stereogram stretches it a row at a time; its background is that of the stretched corners.
    const PatternImage& t = choice.texture;
    // Only the four texture pixels that land on the picture's corners are picked, into a 2 x 2
    // image in row order, so the texture need not be stretched whole to find its background.
    PatternImage corners;
    corners.width = corners.height = 2;
    for (const int y : {0, height - 1}) {
      for (const int x : {0, width - 1}) {
        corners.pixels.push_back(
            t.pixels[static_cast<std::size_t>(stretched_source(y, t.height, height)) * t.width +
                     stretched_source(x, t.width, width)]);
      }
    }
    // Unpacks 0xRRGGBB; each cast keeps the low eight bits, so 0x102030 shifted by 8 is 0x1020 and
    // gives 0x20 for green.
    choice.background = o.background ? Rgb{static_cast<std::uint8_t>(*o.background >> 16),
                                           static_cast<std::uint8_t>(*o.background >> 8),
                                           static_cast<std::uint8_t>(*o.background)}
                                     : corner_background(corners);
    return choice;
  }
  if (o.pattern_path) {
    choice.use_pattern = true;
    choice.pattern = pattern_from_image(read_limited(*o.pattern_path));
    // Rounded up, because a pattern must cover the whole period: 124.3 asks for 125 columns.
    const int period = static_cast<int>(std::ceil(far_period));
    if (o.scale_pattern) {
      // A tall, narrow pattern grows tall when widened: the scaled size is checked first.
      const int width = static_cast<int>(std::lround(far_period));
      // Here width is the rounded period, hiding the picture's width. A pattern of 10 x 1000
      // scaled to 100 wide becomes 10000 high; in double the product cannot overflow before it is
      // compared.
      const double height =
          static_cast<double>(choice.pattern.height) * width / choice.pattern.width;
      if (height * width > static_cast<double>(max_picture_pixels)) {
        throw Error("the pattern scaled to the far-plane period would be over " +
                    std::to_string(max_picture_pixels) + " pixels");
      }
      choice.pattern = scale_pattern(choice.pattern, width);
    }
    // Shifting follows scaling and precedes magnifying, so the offsets count the pattern's own
    // pixels: 3 to the right with a magnification of 4 moves the picture's pattern by 12.
    if (o.pattern_right != 0 || o.pattern_down != 0) {
      choice.pattern = shift_pattern(choice.pattern, o.pattern_right, o.pattern_down);
    }
    if (o.magnify_pattern > 1) {
      const std::int64_t n = o.magnify_pattern;
      // Checked in 64 bits before anything is allocated, as the pixel count grows with the square
      // of n.
      if (std::int64_t{choice.pattern.width} * choice.pattern.height * n * n > max_picture_pixels) {
        throw Error("the pattern magnified " + std::to_string(n) + " times would be over " +
                    std::to_string(max_picture_pixels) + " pixels");
      }
      choice.pattern = magnify_pattern(choice.pattern, o.magnify_pattern);
    }
    choice.fill_shift = o.fill_shift;
    // Tested after magnifying, so a pattern 40 wide enlarged 4 times passes for a period of 125. A
    // scaled one is exempt: it is rounded to nearest and may be one column below the rounded-up
    // period.
    if (!o.scale_pattern && choice.pattern.width < period) {
      throw Error("the pattern is " + std::to_string(choice.pattern.width) +
                  " pixels wide, narrower than the far-plane period of " + std::to_string(period) +
                  ": give a wider pattern or --scale-pattern");
    }
    return choice;
  }
  switch (o.colours) {
    case DotColours::program:
      choice.dots = program_dot_mix();
      break;
    case DotColours::black_and_white:
      choice.dots = black_and_white_mix();
      break;
    case DotColours::grey:
      choice.dots = grey_mix();
      break;
    case DotColours::count:
      // colour_count has meaning only with this choice; the --colours handler sets the two
      // together.
      choice.dots = colour_mix(o.colour_count);
      break;
  }
  return choice;
}

}  // namespace rdot
