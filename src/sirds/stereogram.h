// Single-image random-dot stereograms of a depth field, by symmetric linking with hidden-surface
// removal (Thimbleby, Inglis and Witten, 1994).
//
// Geometry: E = round(eye separation in inches x dpi x oversample) pixels of the working row
// (oversample times the output width) and depth fraction mu. A point x of depth z (after the
// cross-eyed flip z -> 1 - z) has separation s = round((1 - mu z) E / (2 - mu z)); its left eye
// sees left = x - s / 2 (integer division) and its right eye right = left + s. Where both lie in
// the row (or always, in a tileable stereogram, whose rows wrap around at a period fitted by
// fit_tileable_period) and no nearer point hides either view, left and right take one colour
// (save, in a tileable row, the links across the seam dropped to keep tileable_chain_floor
// chains); a chain of such links takes one colour, drawn fresh at its leftmost pixel (or, with
// x_begin, at its member nearest that column: the first at or right of it, else the last left
// of it, so colours spread outwards both ways). Rows are independent: each is made from its own
// random stream, derived from the seed and the row number alone, so the picture never depends
// on how many threads share the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/uncleared_vector.h"
#include "sirds/colour_source.h"
#include "sirds/depth_field.h"

namespace rdot {

enum class GuidePlace { none, top, bottom };

// Changes the random dots of a row's chains after they are drawn, so that a frame of an animation
// can keep the dots of the frame before (see coherent_frames.h). Called from several threads at
// once, each with a row of its own.
class ChainRecolour {
 public:
  virtual ~ChainRecolour() = default;
  // root[x]: the leftmost pixel of working pixel x's chain; ids[x]: the palette index drawn for
  // x (one across a chain), which may be changed, a chain at a time.
  virtual void recolour(int y, std::span<const std::int32_t> root,
                        std::span<std::uint32_t> ids) const = 0;
};

struct StereogramSettings {
  double eye_separation_inches = 2.5;
  double dpi = 100;
  double depth_fraction = 1.0 / 3;  // mu, in (0, 1]
  bool cross_eyed = false;
  bool hidden_surface = true;
  bool tileable = false;  // rows wrap around, so copies side by side join without a seam
  int oversample = 1;     // 1 to 16: working rows that many times wider, averaged down
  GuidePlace guides = GuidePlace::top;
  int guide_size = 0;  // the guide squares' side in pixels; 0: 0.2 in at dpi (at least 3)
  bool mask = false;   // the linking mask instead: white where a pixel copies another
  int dot_size = 1;    // random dots as dot_size x dot_size blocks of output pixels
  int x_begin = 0;     // output column where colouring starts, spreading outwards; < width
  std::uint64_t seed = 0;
  int threads = 1;  // >= 1
};

// What fills the pixels that are not copies of others.
struct ColourChoice {
  bool use_pattern = false;
  DotMix dots;           // when neither a pattern nor a texture
  PatternImage pattern;  // when use_pattern: repeated with its own width and height
  // With a pattern: fresh pixels outside the first far-plane period from the start column take
  // the pattern moved this many rows down (row y - fill_shift, wrapping), so refills do not
  // repeat their neighbours' rows.
  int fill_shift = 0;
  // A mapped texture of the picture's size, in place of dots or a pattern: each chain of linked
  // pixels takes the mean of its pixels' texture colours, leaving out those of the background
  // colour (the background itself where every pixel is background).
  bool use_texture = false;
  PatternImage texture;
  Rgb background;
  // Random dots only (not a mask): called for each row once its dots are drawn.
  const ChainRecolour* recolour = nullptr;
};

// The finished picture: either palette indices (1 byte a pixel) or RGB (3 bytes a pixel).
struct StereogramImage {
  int width = 0;
  int height = 0;
  bool indexed = false;
  std::vector<Rgb> palette;              // when indexed, 1 to 256 entries
  UnclearedVector<std::uint8_t> pixels;  // row-major; width x height indices or x 3 bytes RGB
};

// The working-row eye separation E, in pixels of the working row.
int eye_separation_pixels(const StereogramSettings& settings);

// s for a depth value (0 far to 65535 near, before the cross-eyed flip) at the given E and mu.
int separation_for(std::uint16_t depth_value, int eye_separation, double depth_fraction,
                   bool cross_eyed);

// The far-plane period of the output, in output pixels (the separation of depth value 0, which
// the guides mark).
double far_period(const StereogramSettings& settings);

// Tileable rows wrap around, and a flat row closes on itself only where the far-plane period
// divides the row. These are the settings with the eye separation moved so that the period, in
// working pixels, is the nearest in [2, row) that divides the working row (width x oversample;
// the larger of two as near): 128 at 1280 wide for an asked 125. Unchanged when not tileable,
// when the period divides the row already, or when no eye separation gives such a period.
// make_stereogram applies this itself; callers use it to describe or check the picture.
StereogramSettings fit_tileable_period(const StereogramSettings& settings, int width);

// The fewest chains (sets of linked pixels, one colour each) a tileable row keeps: three
// quarters of a flat row's, which has one per pixel of the far-plane period in working pixels
// (or all the chains a row has without the links across the seam, if fewer). Rows that every
// link would leave with at least that many (flat rows) keep every link; the others drop the
// links across the seam that would take them below it: the floor less the chains that every
// link would leave, and one more for each loop of chains that must be opened.
int tileable_chain_floor(int far_separation);

// Size of a guide square and the height of its white band, in pixels.
int guide_size(const StereogramSettings& settings);
int guide_band_height(const StereogramSettings& settings);

// Makes the stereogram of depth (the output has its size).
// REQUIRES: depth non-empty; settings as documented above; a pattern, when used, non-empty; a
// texture, when used, non-empty (stretched over the picture from the nearest pixel, see
// stretched_source).
StereogramImage make_stereogram(const DepthField& depth, const ColourChoice& colours,
                                const StereogramSettings& settings);

// How the picture's pixels are held: palette indices (1 byte a pixel, with the palette) or RGB.
struct PictureLayout {
  bool indexed = false;
  std::vector<Rgb> palette;
};
PictureLayout picture_layout(const ColourChoice& colours, const StereogramSettings& settings);

// The bytes each thread making rows holds, for rows of the given width.
std::size_t row_maker_bytes(int width, const ColourChoice& colours,
                            const StereogramSettings& settings);

// The source pixel that pixel i of to pixels takes when from pixels are stretched over them (its
// centre's nearest).
int stretched_source(int i, int from, int to);

// Where a picture made as it is written goes, band by band.
class PictureBands {
 public:
  virtual ~PictureBands() = default;
  // The pixels of band (its rows, in the picture's layout), made by worker (0 to threads - 1);
  // called from several threads at once, for bands no more than in_flight ahead of the last one
  // written.
  virtual void encode(int band, int worker, std::span<const std::uint8_t> pixels) = 0;
  // Writes the next band encoded, on the calling thread, in order. False stops the picture.
  virtual bool write_next() = 0;
};

// Makes the stereogram of width x height depth rows band_rows rows at a time, holding only the
// depth rows of at most in_flight bands: the calling thread reads the depth rows and writes the
// bands in order; settings.threads threads (the caller's among them) make and encode the bands.
// The pixels are make_stereogram's. Returns false when out.write_next refused a band.
bool stream_stereogram(int width, int height, DepthRows& depth, const ColourChoice& colours,
                       const StereogramSettings& settings, int band_rows, int in_flight,
                       PictureBands& out);

}  // namespace rdot
