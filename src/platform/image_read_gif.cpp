// GIF through giflib, read record by record up to the first frame only (giflib's DGifSlurp would
// hold every frame of an animation at once). giflib reports errors by return codes, and prints
// nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/image_formats.h"

namespace rdot {
namespace {

// The cursor that giflib hands back through UserData. It borrows the bytes, and at stays within
// 0..size because gif_on_read clamps each step.
struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// Copies what is left when giflib asks for more than remains, so a request for 10 bytes with 4
// left returns 4. The short count is how giflib learns that the input ended; a negative length
// counts as 0.
int gif_on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(length, 0)), source->size - source->at);
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// Running out of memory stays a std::bad_alloc, so callers can tell it from a fault in the file.
[[noreturn]] void gif_fail(int error) {
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
  if (error == D_GIF_ERR_READ_FAILED) throw Error("bad GIF: truncated");
  const char* text = GifErrorString(error);
  throw Error(std::string("bad GIF: ") + (text != nullptr ? text : "unknown error"));
}

// Interlaced frames store rows 0, 8, 16, ... then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      rows.push_back(y);
    return rows;
  }
  static constexpr int start[4] = {0, 4, 2, 1};
  static constexpr int step[4] = {8, 8, 4, 2};
  // For a height of 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each row once.
  // A pass whose start is beyond a short frame adds nothing.
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < height; y += step[pass])
      rows.push_back(y);
  return rows;
}

}  // namespace

RasterImage decode_gif(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  GifSource source{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gif_on_read, &error);
  if (gif == nullptr) gif_fail(error);
  // Closes the decoder on every way out, including the throws below. It is set up only once
  // DGifOpen has succeeded, and source, declared earlier, outlives it.
  struct Guard {
    GifFileType* gif;
    ~Guard() {
      int ignored = 0;
      DGifCloseFile(gif, &ignored);
    }
  } guard{gif};
  check_image_size(gif->SWidth, gif->SHeight, limits);

  // The records before the first frame: extensions, of which the last graphic control block
  // gives the frame's transparent colour.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) gif_fail(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) throw Error("bad GIF: no frame in the file");
    if (type != EXTENSION_RECORD_TYPE) throw Error("bad GIF: unknown record");
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) gif_fail(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      // The first byte of a block is its length and the data follows.
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR)
        throw Error("bad GIF: bad graphic control block");
      // A later control block without transparency sets this back to NO_TRANSPARENT_COLOR.
      transparent = control.TransparentColor;
    }
    // The remaining sub-blocks must be read to the end, when block becomes null, or the next
    // record type would be read from the middle of the extension.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) gif_fail(gif->Error);
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) gif_fail(gif->Error);
  const GifImageDesc& frame = gif->Image;
  // The frame's own colour table takes precedence over the file's shared one. Both belong to gif.
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) throw Error("bad GIF: no colour table");
  if (frame.Width <= 0 || frame.Height <= 0) throw Error("bad GIF: an empty frame");
  check_image_size(frame.Width, frame.Height, limits);

  // The picture is the logical screen, grown where the first frame reaches beyond it.
  const std::int64_t width =
      std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
  const std::int64_t height =
      std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
  const bool covers =
      frame.Left == 0 && frame.Top == 0 && frame.Width == width && frame.Height == height;
  // Pixels outside the frame need alpha too: a 4x3 frame at (2, 1) on a 5x5 screen gives a 6x5
  // picture with 4 channels.
  const int channels = transparent != NO_TRANSPARENT_COLOR || !covers ? 4 : 3;
  RasterImage image = allocate_image(width, height, channels, 255, limits);
  // Leaves the area around the frame transparent. A covering frame writes every sample itself, so
  // it needs no clearing.
  if (!covers) std::fill(image.samples.begin(), image.samples.end(), 0);

  std::vector<GifByteType> line(static_cast<std::size_t>(frame.Width));
  // giflib returns lines in stored order, so y is the row where the next line belongs.
  for (const int y : row_order(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) gif_fail(gif->Error);
    std::uint16_t* out =
        image.samples.data() + ((std::size_t{static_cast<unsigned>(frame.Top + y)} * image.width) +
                                static_cast<std::size_t>(frame.Left)) *
                                   channels;
    for (const GifByteType index : line) {
      // Indices are 0..255 and NO_TRANSPARENT_COLOR is -1, so a match implies 4 channels. Testing
      // this first lets the transparent index lie outside the colour table.
      if (index == transparent) {
        std::fill(out, out + 4, 0);
      } else {
        if (index >= colours->ColorCount) {
          throw Error("bad GIF: colour " + std::to_string(index) +
                      " is outside the colour table of " + std::to_string(colours->ColorCount));
        }
        const GifColorType& c = colours->Colors[index];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        if (channels == 4) out[3] = 255;
      }
      out += channels;
    }
  }
  return image;
}

}  // namespace rdot
