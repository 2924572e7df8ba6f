/*
 * Turns a ViewState into the pixels of one window frame. make_frame converts the state to make
 * options and has make_stereogram_of build the stereogram. It then packs the stereogram itself or,
 * for the depth and anaglyph views, runs reveal over it and packs what that gives. The source
 * file's field or model is kept between frames and replaced when the path changes. An Error, a
 * lack of memory or a system error ends as message lines in the frame.
 */
#include "view_frames.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

#include "base/error.h"
#include "command_edge.h"
#include "make_inputs.h"
#include "platform/image_read.h"
#include "platform/model_loader.h"
#include "sirds/reveal.h"

namespace rdot {
namespace {

std::uint32_t argb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Alpha is fixed at FF, so red 0x12, green 0x34 and blue 0x56 give 0xFF123456.
  return 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// The picture as RGB bytes, three a pixel.
std::vector<std::uint8_t> rgb_bytes(const StereogramImage& image) {
  // The width is widened before the product, so a large picture does not overflow int.
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> rgb(count * 3);
  if (image.indexed) {
    for (std::size_t i = 0; i < count; ++i) {
      const Rgb c = image.palette[image.pixels[i]];
      rgb[3 * i] = c.red;
      rgb[3 * i + 1] = c.green;
      rgb[3 * i + 2] = c.blue;
    }
  } else {
    std::copy(image.pixels.data(), image.pixels.data() + count * 3, rgb.data());
  }
  return rgb;
}

void fill_from_rgb(ViewFrame& frame, const std::uint8_t* rgb) {
  for (std::size_t i = 0; i < frame.argb.size(); ++i)
    frame.argb[i] = argb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

}  // namespace

// Builds the depth field at the window's size from a model, a file or the built-in map, then
// checks that a picture can be made from it before colouring it. The width, height and seed of o
// are dereferenced without a test, so they must be set, as view_make_options does.
StereogramImage ViewPictures::make_stereogram_of(const MakeOptions& o) {
  DepthField depth;
  if (o.depth_path && is_model_path(*o.depth_path)) {
    // Rendered as make renders a model at that size.
    if (model_path_ != o.depth_path) {
      // The path is forgotten before the load and set after it, so a load that throws is tried
      // again on the next frame instead of leaving an old model under a new name. field_path_ goes
      // too because revealed_ is emptied here: going back to a stereogram file must read it again
      // to fill revealed_.
      model_path_.reset();
      field_path_.reset();
      revealed_ = {};
      model_ = load_model(*o.depth_path);
      model_path_ = o.depth_path;
    }
    DepthView view;
    view.width = *o.width;
    view.height = *o.height;
    view.threads = threads_;
    const std::vector<std::uint16_t> values = render_depth(model_, view);
    depth.width = view.width;
    depth.height = view.height;
    depth.values.resize(values.size());
    std::copy(values.begin(), values.end(), depth.values.begin());
  } else if (o.depth_path) {
    // The file is read once at its own size; each window size resamples it as make would.
    if (field_path_ != o.depth_path) {
      field_path_.reset();
      read_source(o);
      field_path_ = o.depth_path;
    }
    // field_ itself stays at the file's own size, so repeated resizing starts from the full data
    // and does not add up losses.
    depth = field_.width == *o.width && field_.height == *o.height
                ? field_
                : resample_depth(field_, *o.width, *o.height);
  } else {
    depth = load_depth(o, threads_);
  }
  StereogramSettings settings = stereogram_settings_of(o, *o.seed, threads_);
  const double period = far_period(settings);
  if (period < 2) throw Error("the far-plane period is under 2 pixels: press ]");
  if (period >= depth.width) {
    throw Error("the far-plane period (" + std::to_string(static_cast<int>(period)) +
                " pixels) is not narrower than the window (" + std::to_string(depth.width) +
                "): press [ or widen the window");
  }
  // The window must be at least four guide bands high: a band of 30 rows needs 120.
  if (o.guides != GuideOption::none && guide_band_height(settings) * 4 > depth.height) {
    throw Error("the window is too low for guides (" + std::to_string(depth.height) +
                " rows): press g or make it taller");
  }
  const ColourChoice colours = load_colours(o, period, depth.width, depth.height);
  return make_stereogram(depth, colours, settings);
}

// Tries the file as a stereogram first, and takes it for a depth map when reveal refuses it. The
// caller sets field_path_ only after this returns.
void ViewPictures::read_source(const MakeOptions& o) {
  revealed_ = {};
  const RasterImage image = read_image_file(*o.depth_path, {.max_pixels = max_picture_pixels});
  std::vector<std::uint8_t> samples(image.samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Scales to 8 bits, with half the divisor added to round to nearest: 32768 of 65535 becomes
    // 128.
    samples[i] = static_cast<std::uint8_t>((image.samples[i] * 255u + image.max_value / 2) /
                                           image.max_value);
  }
  RevealOptions reveal;
  reveal.threads = threads_;
  RevealResult found = reveal_depth({image.width, image.height, image.channels, samples}, reveal);
  if (found.refusal.empty()) {
    // Grey level v is depth v x 257, as make reads an 8-bit grey map; what was not read lies on
    // the far plane.
    for (std::size_t i = 0; i < found.depth.size(); ++i)
      if (!found.known[i]) found.depth[i] = 0;
    // The factor 257 spreads 8 bits over all 16: 255 becomes 65535 and 128 becomes 32896.
    field_.width = found.width;
    field_.height = found.height;
    field_.values.resize(found.depth.size());
    for (std::size_t i = 0; i < found.depth.size(); ++i)
      field_.values[i] = static_cast<std::uint16_t>(found.depth[i] * 257);
    revealed_ = {found.width, found.height, {found.depth.begin(), found.depth.end()}};
    return;
  }
  // A depth map: read as make reads it.
  MakeOptions native = o;
  // Without a size in the options the map is loaded at its own size, ready for resampling.
  native.width.reset();
  native.height.reset();
  field_ = load_depth(native, threads_);
}

ViewFrame ViewPictures::make_frame(const ViewState& state, int width, int height) {
  ViewFrame frame;
  frame.width = width;
  frame.height = height;
  const MakeOptions options = view_make_options(state, width, height);
  // Both are cleared before the attempt and options_ is set last, so a failed frame leaves no
  // stale stereogram for a save to pick up.
  options_.reset();
  stereogram_ = {};
  try {
    stereogram_ = make_stereogram_of(options);
    options_ = options;
  } catch (const Error& error) {
    frame.message = {printable(error.what(), Escapes::hex)};
  } catch (const std::bad_alloc&) {
    frame.message = {"not enough memory for this picture"};
  } catch (const std::system_error& error) {
    frame.message = {printable(error.what(), Escapes::hex)};
  }
  if (!frame.message.empty()) return frame;

  frame.argb.resize(static_cast<std::size_t>(width) * height);
  if (!state.show_depth && !state.anaglyph) {
    if (stereogram_.indexed) {
      // The palette is packed once, and each pixel is then a single lookup.
      std::vector<std::uint32_t> colours(stereogram_.palette.size());
      for (std::size_t i = 0; i < colours.size(); ++i) {
        const Rgb c = stereogram_.palette[i];
        colours[i] = argb(c.red, c.green, c.blue);
      }
      for (std::size_t i = 0; i < frame.argb.size(); ++i)
        frame.argb[i] = colours[stereogram_.pixels[i]];
    } else {
      fill_from_rgb(frame, stereogram_.pixels.data());
    }
    return frame;
  }

  // What reveal finds in the picture shown, told how it was made.
  const std::vector<std::uint8_t> rgb = rgb_bytes(stereogram_);
  const PictureView picture{width, height, 3, rgb};
  RevealOptions reveal;
  reveal.cross_eyed = state.cross_eyed;
  reveal.depth_fraction = state.depth_fraction;
  reveal.eye_separation =
      eye_separation_pixels(stereogram_settings_of(options, *options.seed, threads_));
  reveal.threads = threads_;
  const RevealResult found = reveal_depth(picture, reveal);
  if (!found.refusal.empty()) {
    // The pixels go because the frame carries a message instead. stereogram_ and options_ stay,
    // since the stereogram was made.
    frame.argb.clear();
    frame.message = {"reveal: " + printable(found.refusal, Escapes::hex)};
    return frame;
  }
  if (state.anaglyph) {
    fill_from_rgb(frame, make_anaglyph(picture, found).data());
  } else {
    for (std::size_t i = 0; i < frame.argb.size(); ++i) {
      const std::uint8_t v = found.depth[i];
      frame.argb[i] = argb(v, v, v);
    }
  }
  return frame;
}

}  // namespace rdot
