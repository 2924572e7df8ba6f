// The GIF and WebP animation readers, through giflib and libwebp's animation decoder.
#include <gif_lib.h>
#include <webp/demux.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/animation_frames.h"
#include "platform/codecs.h"

namespace rdot {
namespace {

// Decodes a GIF record by record through giflib, drawing each image onto canvas_, which persists
// between calls because an image may cover only part of the picture. gif_ holds the stream
// position, so frames come strictly in file order. frames_ stays 0, since the count is not known
// until the records have been walked.
class GifReader final : public AnimationReader {
 public:
  GifReader(const std::string& path, const ImageLimits& limits) : path_(path) {
    int error = 0;
    gif_ = DGifOpenFileName(path.c_str(), &error);
    if (gif_ == nullptr) throw Error(path + ": " + GifErrorString(error));
    width_ = gif_->SWidth;
    height_ = gif_->SHeight;
    check_size(path, width_, height_, limits);
    canvas_ = canvas_picture(width_, height_);
  }
  ~GifReader() override { DGifCloseFile(gif_, nullptr); }

  bool next(RasterImage& frame) override {
    GraphicsControlBlock control{};
    // Reset on each call, so a graphics control extension affects only the image that follows it;
    // without one, no colour index counts as transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType record;
      if (DGifGetRecordType(gif_, &record) == GIF_ERROR) bad();
      if (record == TERMINATE_RECORD_TYPE) return false;
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) bad();
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
          DGifExtensionToGCB(block[0], block + 1, &control);
        // The rest of the extension is drained until giflib gives null; otherwise the next record
        // would be read from the middle of it.
        while (block != nullptr)
          if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) bad();
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) bad();
      const GifImageDesc& d = gif_->Image;
      // An image's own colour table takes precedence over the global one.
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
      if (map == nullptr)
        throw Error(path_ + ": frame " + std::to_string(read_ + 1) + " has no colours");
      std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(0, d.Width)));
      std::vector<int> rows(static_cast<std::size_t>(std::max(0, d.Height)));
      if (d.Interlace) {
        int k = 0;
        // An interlaced image stores its rows in four passes. For height 10 the order is 0, 8,
        // then 4, then 2, 6, then 1, 3, 5, 7, 9. Each row occurs once, so k ends at the height and
        // rows is filled exactly.
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
          for (int y = start; y < d.Height; y += step)
            rows[static_cast<std::size_t>(k++)] = y;
      } else {
        for (int y = 0; y < d.Height; ++y)
          rows[static_cast<std::size_t>(y)] = y;
      }
      for (int i = 0; i < d.Height; ++i) {
        if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) bad();
        const int y = d.Top + rows[static_cast<std::size_t>(i)];
        // Skipped only after the line was decoded, since lines come from the stream in sequence.
        if (y < 0 || y >= height_) continue;
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x;
          if (cx < 0 || cx >= width_ || line[x] == control.TransparentColor) continue;
          if (line[x] >= map->ColorCount) continue;
          const GifColorType c = map->Colors[line[x]];
          std::uint16_t* p =
              canvas_.samples.data() + (static_cast<std::size_t>(y) * width_ + cx) * 4;
          // A factor of 257 maps 8 bits onto 16 exactly: 0 stays 0 and 255 becomes 65535.
          p[0] = static_cast<std::uint16_t>(c.Red * 257);
          p[1] = static_cast<std::uint16_t>(c.Green * 257);
          p[2] = static_cast<std::uint16_t>(c.Blue * 257);
          p[3] = 65535;
        }
      }
      // DelayTime is in hundredths of a second: 4 gives 25 frames a second.
      if (read_ == 0 && control.DelayTime > 0) fps_ = 100.0 / control.DelayTime;
      ++read_;
      frame = canvas_;
      // Runs after the frame is copied out, and clears only the image's rectangle, clipped to the
      // canvas, to transparent.
      if (control.DisposalMode == DISPOSE_BACKGROUND) {
        for (int y = std::max(0, d.Top); y < std::min(height_, d.Top + d.Height); ++y)
          for (int x = std::max(0, d.Left); x < std::min(width_, d.Left + d.Width); ++x)
            std::fill_n(canvas_.samples.data() + (static_cast<std::size_t>(y) * width_ + x) * 4, 4,
                        0);
      }
      return true;
    }
  }

 private:
  [[noreturn]] void bad() {
    throw Error(path_ + ": frame " + std::to_string(read_ + 1) + ": " +
                GifErrorString(gif_->Error));
  }
  std::string path_;
  GifFileType* gif_ = nullptr;
  RasterImage canvas_;
  int read_ = 0;
};

// The decoder composes frames on a full canvas itself, so none is kept here. It reads from the
// bytes in file_, which therefore have to outlive decoder_; the destructor body deletes the
// decoder before the members are destroyed.
class WebpReader final : public AnimationReader {
 public:
  WebpReader(const std::string& path, const ImageLimits& limits)
      : path_(path), file_(read_file_bytes(path, limits)) {
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{file_.data.get(), file_.size};
    decoder_ = WebPAnimDecoderNew(&data, &options);
    if (decoder_ == nullptr) throw Error(path + ": not a WebP animation this program reads");
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder_, &info);
    width_ = static_cast<int>(info.canvas_width);
    height_ = static_cast<int>(info.canvas_height);
    frames_ = static_cast<int>(info.frame_count);
    check_size(path, width_, height_, limits);
  }
  ~WebpReader() override { WebPAnimDecoderDelete(decoder_); }

  bool next(RasterImage& frame) override {
    if (!WebPAnimDecoderHasMoreFrames(decoder_)) return false;
    std::uint8_t* rgba = nullptr;
    int timestamp = 0;
    // rgba points into the decoder's own buffer, which the next call may overwrite, so the samples
    // are copied out below.
    if (!WebPAnimDecoderGetNext(decoder_, &rgba, &timestamp))
      throw Error(path_ + ": frame " + std::to_string(read_ + 1) + " cannot be decoded");
    // The timestamp is the frame's end in milliseconds, so the first one equals the first frame's
    // duration: 40 gives 25 frames a second.
    if (read_ == 0 && timestamp > 0) fps_ = 1000.0 / timestamp;
    ++read_;
    frame = canvas_picture(width_, height_);
    for (std::size_t i = 0; i < frame.samples.size(); ++i)
      frame.samples[i] = static_cast<std::uint16_t>(rgba[i] * 257);
    return true;
  }

 private:
  std::string path_;
  FileBytes file_;
  WebPAnimDecoder* decoder_ = nullptr;
  int read_ = 0;
};

}  // namespace

std::unique_ptr<AnimationReader> open_gif_reader(const std::string& path,
                                                 const ImageLimits& limits) {
  return std::make_unique<GifReader>(path, limits);
}

std::unique_ptr<AnimationReader> open_webp_reader(const std::string& path,
                                                  const ImageLimits& limits) {
  return std::make_unique<WebpReader>(path, limits);
}

}  // namespace rdot
