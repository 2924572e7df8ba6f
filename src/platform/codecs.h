// The formats read and written through libjpeg, libwebp, giflib and libtiff, behind one table
// of entry points. A program links them (rdot_codecs_linked) or, as rdot_stereogram does, loads
// them on first use from the module rdot_codecs.so (rdot_codecs_loader), so that a PNG or
// Netpbm picture never pays for loading those libraries at start.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/animation_read.h"
#include "platform/animation_write.h"
#include "platform/image_read.h"

namespace rdot {

// Where an encoded animation goes: the program's own output file (a PendingFile), so that its
// temporary file and its removal on a signal stay with the program.
class AnimationOutput {
 public:
  virtual ~AnimationOutput() = default;
  virtual void write(std::string_view bytes) = 0;
  // Throws the file's Error: its own failed write if there was one, else the reason.
  [[noreturn]] void fail(std::string_view reason) {
    give_up(reason);
    throw Error(std::string(reason));  // give_up always throws; this keeps the promise if not
  }
  virtual void commit() = 0;

 private:
  virtual void give_up(std::string_view reason) = 0;
};

struct Codecs {
  RasterImage (*decode_jpeg)(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
  RasterImage (*decode_webp)(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
  RasterImage (*decode_gif)(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
  RasterImage (*decode_tiff)(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
  std::unique_ptr<AnimationReader> (*open_gif_reader)(const std::string& path,
                                                      const ImageLimits& limits);
  std::unique_ptr<AnimationReader> (*open_webp_reader)(const std::string& path,
                                                       const ImageLimits& limits);
  std::unique_ptr<AnimationWriter> (*open_gif_writer)(std::unique_ptr<AnimationOutput> file,
                                                      const AnimationSettings& settings);
  std::unique_ptr<AnimationWriter> (*open_webp_writer)(std::unique_ptr<AnimationOutput> file,
                                                       const AnimationSettings& settings);
};

// The table. Throws Error (one line) when the module cannot be found or loaded.
const Codecs& codecs();

// The entries, defined beside the libraries.
std::unique_ptr<AnimationReader> open_gif_reader(const std::string& path,
                                                 const ImageLimits& limits);
std::unique_ptr<AnimationReader> open_webp_reader(const std::string& path,
                                                  const ImageLimits& limits);
std::unique_ptr<AnimationWriter> open_gif_writer(std::unique_ptr<AnimationOutput> file,
                                                 const AnimationSettings& settings);
std::unique_ptr<AnimationWriter> open_webp_writer(std::unique_ptr<AnimationOutput> file,
                                                  const AnimationSettings& settings);

}  // namespace rdot

// The module's one exported symbol.
extern "C" const rdot::Codecs rdot_codecs;
