// Animated GIF through giflib: one local colour table a frame (the frame's own colours when it
// has at most 256, else giflib's median-cut quantizer), looped for ever.
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/error.h"
#include "platform/animation_write.h"
#include "platform/codecs.h"

namespace rdot {
namespace {

// giflib's output: no exception may pass through its C code, so a failed write is 0 bytes taken,
// and the file keeps its Error for the writer to throw.
int write_to_file(GifFileType* gif, const GifByteType* bytes, int size) {
  // UserData is the pointer the constructor gave to EGifOpen; the writer still owns the output.
  auto* file = static_cast<AnimationOutput*>(gif->UserData);
  try {
    file->write({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)});
    return size;
  } catch (const Error&) {
    return 0;
  }
}

// Owns both the giflib handle and the output it writes to. The output must outlive the handle,
// because closing the handle still writes bytes.
class GifWriter final : public AnimationWriter {
 public:
  GifWriter(std::unique_ptr<AnimationOutput> file, const AnimationSettings& settings)
      : file_(std::move(file)), settings_(settings) {
    int error = 0;
    gif_ = EGifOpen(file_.get(), write_to_file, &error);
    if (gif_ == nullptr) file_->fail(std::string("cannot start the GIF: ") + GifErrorString(error));
    try {
      // Selects GIF89a, which the extension blocks need. It must come before the screen
      // descriptor, as the version is written with it.
      EGifSetGifVersion(gif_, true);
      if (EGifPutScreenDesc(gif_, settings.width, settings.height, 8, 0, nullptr) == GIF_ERROR)
        fail();
      // Looped for ever (the NETSCAPE2.0 application extension).
      const GifByteType loop[] = {1, 0, 0};
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
          EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
          EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
          EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
        fail();
      }
    } catch (...) {
      EGifCloseFile(gif_, nullptr);  // no destructor runs for an object never made
      throw;
    }
  }
  ~GifWriter() override {
    // Runs while file_ is still alive, since members are destroyed after this body. After finish
    // the handle is null and nothing is closed twice.
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
  }

  void add(const ImageView& frame) override {
    if (gif_ == nullptr) file_->fail("the GIF is already finished");
    std::vector<GifColorType> colours;
    std::vector<GifByteType> indices(static_cast<std::size_t>(frame.width) * frame.height);
    // Indexed and grey pixels are one byte each and are copied as they stand; other frames are
    // read as three bytes a pixel.
    if (frame.kind == PixelKind::indexed) {
      for (const Rgb c : frame.palette)
        colours.push_back({c.red, c.green, c.blue});
      std::copy(frame.pixels.begin(), frame.pixels.end(), indices.begin());
    } else if (frame.kind == PixelKind::grey) {
      // In this ramp entry v is the grey v, so a pixel's value serves as its own index.
      for (int v = 0; v < 256; ++v) {
        const auto g = static_cast<GifByteType>(v);
        colours.push_back({g, g, g});
      }
      std::copy(frame.pixels.begin(), frame.pixels.end(), indices.begin());
    } else if (!exact_palette(frame, colours, indices)) {
      // Overwrites whatever the failed exact_palette left in colours and indices.
      quantize(frame, colours, indices);
    }
    // A GIF colour table has a power of two entries, at least 2, so 5 colours need a table of 8.
    // The added black entries are not used by any pixel.
    int size = 2;
    while (size < static_cast<int>(colours.size()))
      size *= 2;
    colours.resize(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    // The delay in hundredths of a second, rounded so that the times add up to the frame rate.
    const auto at = [&](int k) { return static_cast<int>(std::lround(100.0 * k / settings_.fps)); };
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    // Taking differences of rounded times stops the error from building up: at 12 fps the times
    // are 0, 8, 17 and 25, so the delays are 8, 9 and 8. Above 100 fps a difference can be 0,
    // which is raised to 1.
    control.DelayTime = std::max(1, at(frames_ + 1) - at(frames_));
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // Failures are gathered in ok instead of thrown at once, so that the colour map is freed
    // first.
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
              EGifPutImageDesc(gif_, 0, 0, frame.width, frame.height, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < frame.height; ++y)
      ok = EGifPutLine(gif_, indices.data() + static_cast<std::size_t>(y) * frame.width,
                       frame.width) != GIF_ERROR;
    GifFreeMapObject(map);
    ++frames_;
    if (!ok) fail();
  }

  void finish() override {
    int error = 0;
    // Closing writes the GIF's trailer, so it has to come before the commit.
    const int closed = EGifCloseFile(gif_, &error);
    // Cleared before the result is checked, so that the destructor does not close the handle again
    // when fail throws.
    gif_ = nullptr;
    if (closed == GIF_ERROR) file_->fail(std::string("GIF: ") + GifErrorString(error));
    file_->commit();
  }

 private:
  // Throws the file's Error: its own failed write if there was one, else giflib's reason.
  [[noreturn]] void fail() { file_->fail(std::string("GIF: ") + GifErrorString(gif_->Error)); }

  // Numbers the colours in order of first appearance and fills indices to match. It returns false
  // at the 257th distinct colour, leaving both outputs partly filled.
  static bool exact_palette(const ImageView& frame, std::vector<GifColorType>& colours,
                            std::vector<GifByteType>& indices) {
    std::map<std::uint32_t, int> index;
    const std::uint8_t* p = frame.pixels.data();
    for (std::size_t i = 0; i < indices.size(); ++i, p += 3) {
      const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
      // A new colour gets the next free place in the table; a known one keeps its first number.
      auto [it, added] = index.try_emplace(key, static_cast<int>(colours.size()));
      if (added) {
        if (colours.size() == 256) return false;
        colours.push_back({p[0], p[1], p[2]});
      }
      indices[i] = static_cast<GifByteType>(it->second);
    }
    return true;
  }
  static void quantize(const ImageView& frame, std::vector<GifColorType>& colours,
                       std::vector<GifByteType>& indices) {
    const std::size_t n = indices.size();
    // giflib's quantizer takes separate red, green and blue planes, so the interleaved pixels are
    // split first.
    std::vector<GifByteType> red(n), green(n), blue(n);
    for (std::size_t i = 0; i < n; ++i) {
      red[i] = frame.pixels[3 * i];
      green[i] = frame.pixels[3 * i + 1];
      blue[i] = frame.pixels[3 * i + 2];
    }
    // Goes in as the most colours allowed and comes back as the number in the table, to which
    // colours is then cut.
    int size = 256;
    colours.assign(256, GifColorType{0, 0, 0});
    GifQuantizeBuffer(static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height),
                      &size, red.data(), green.data(), blue.data(), indices.data(), colours.data());
    colours.resize(static_cast<std::size_t>(size));
  }

  std::unique_ptr<AnimationOutput> file_;
  AnimationSettings settings_;
  GifFileType* gif_ = nullptr;
  // Frames added so far; the delay is worked out from this position, not from the previous delay.
  int frames_ = 0;
};

}  // namespace

std::unique_ptr<AnimationWriter> open_gif_writer(std::unique_ptr<AnimationOutput> file,
                                                 const AnimationSettings& settings) {
  return std::make_unique<GifWriter>(std::move(file), settings);
}

}  // namespace rdot
