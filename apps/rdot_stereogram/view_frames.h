// The pictures "rdot_stereogram view" shows: the stereogram of its state at the window's pixel
// size, made as make makes it from the same arguments, and what r and a lay over it.
//
// ViewPictures keeps the depth file's field at the file's own size between frames (read once a
// file, resampled to each window size, as make resamples it) and the last stereogram made, for
// saving. A file that is itself a stereogram (one in which reveal finds a depth, seen wall-eyed)
// is shown by the depth revealed from it, kept as a grey picture so that a save can write it
// for make to read. Everything else is made afresh each frame. A failure (a file that cannot be
// read, a window too narrow for the eye separation) is a message for the window instead of a
// picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "make_options.h"
#include "model/depth_render.h"
#include "sirds/stereogram.h"
#include "view_state.h"

namespace rdot {

// A picture for the window: width x height pixels 0xAARRGGBB, or, when message is set, a message
// to show in its place.
// A grey picture, one byte a pixel, 255 near.
struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> levels;
};

struct ViewFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
  std::vector<std::string> message;  // lines; empty when the picture is there
};

class ViewPictures {
 public:
  explicit ViewPictures(int threads) : threads_(threads) {}

  // Makes the frame for the state at width x height: the stereogram, or the depth that reveal
  // recovers from it (state.show_depth), or its anaglyph (state.anaglyph).
  ViewFrame make_frame(const ViewState& state, int width, int height);

  // The last stereogram make_frame made and its make arguments (empty before one was made, or
  // when the last frame was a message).
  const StereogramImage& stereogram() const { return stereogram_; }
  const std::optional<MakeOptions>& stereogram_options() const { return options_; }
  // When the file is a stereogram: the depth revealed from it, which the stereogram is made of.
  const GreyPicture* revealed_source() const {
    return revealed_.levels.empty() ? nullptr : &revealed_;
  }

 private:
  // The stereogram of the options; throws Error.
  StereogramImage make_stereogram_of(const MakeOptions& options);
  // Reads the file into field_ (and revealed_ when it is a stereogram); throws Error.
  void read_source(const MakeOptions& options);

  int threads_;
  std::optional<std::string> field_path_;  // the file field_ came from
  DepthField field_;
  // A 3D model as FILE: its triangles, loaded once and rendered at each window size.
  std::optional<std::string> model_path_;
  std::vector<Triangle> model_;
  GreyPicture revealed_;
  StereogramImage stereogram_;
  std::optional<MakeOptions> options_;
};

}  // namespace rdot
