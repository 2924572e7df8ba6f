#include "platform/screen_png.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <vector>

#include "base/error.h"
#include "display/palette.h"
#include "platform/image_write.h"
#include "platform/pending_file.h"

namespace rdot {

namespace {

// Larger pictures than this are not drawn by anything here; the bound keeps sizes in int.
constexpr int max_side = 1 << 16;

// The scaled picture is built whole in memory before it is encoded; this bounds it (a 32768 x
// 16384 picture), far above any screen or screenshot.
constexpr std::size_t max_scaled_pixels = std::size_t{1} << 29;

// How source pixels map to file pixels: each source pixel is block_width file pixels wide, and
// file row r shows source row r * row_den / row_num (rounded down), so a source pixel is
// row_num / row_den file rows tall. pHYs, when written, counts pixels per unit across and down.
struct PngLayout {
  int block_width = 1;
  int row_num = 1;
  int row_den = 1;
  std::uint32_t phys_across = 0;  // 0: no pHYs chunk
  std::uint32_t phys_down = 0;
};

PngLayout layout_of(const PngOptions& options) {
  if (options.block_width > 0) {
    // The blocks show the picture at its true shape: the file's pixels are square.
    return {options.block_width, options.block_height, 1, 1, 1};
  }
  if (options.aspect) return {options.scale, options.scale * 6, 5, 0, 0};
  // 6 across for every 5 down makes each pixel 5 wide by 6 tall.
  return {options.scale, options.scale, 1, 6, 5};
}

// Why the picture cannot be written; nothing when it can.
const char* picture_problem(std::span<const std::uint8_t> indices, int width, int height,
                            const PngOptions& options) {
  if (options.block_width > 0 || options.block_height > 0) {
    if (options.block_width < 1 || options.block_width > 16 || options.block_height < 1 ||
        options.block_height > 16) {
      return "block size must be 1 to 16";
    }
  } else if (options.scale < 1 || options.scale > 16) {
    return "scale must be 1 to 16";
  }
  if (width < 1 || height < 1 || width > max_side || height > max_side) {
    return "picture size out of range";
  }
  if (indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return "picture data does not match its size";
  }
  const PngLayout layout = layout_of(options);
  const std::size_t out_height =
      static_cast<std::size_t>(height) * static_cast<std::size_t>(layout.row_num) / layout.row_den;
  if (static_cast<std::size_t>(width) * layout.block_width * out_height > max_scaled_pixels) {
    return "picture too large";
  }
  return nullptr;
}

// The picture scaled by the layout, one colour index (the value's low four bits) a pixel. A
// source row is widened once; the rows that repeat it are copies.
std::vector<std::uint8_t> scaled(const std::uint8_t* indices, int width, int out_height,
                                 const PngLayout& layout) {
  const std::size_t out_width = static_cast<std::size_t>(width) * layout.block_width;
  std::vector<std::uint8_t> pixels(out_width * static_cast<std::size_t>(out_height));
  int row_source = -1;
  for (int r = 0; r < out_height; ++r) {
    std::uint8_t* row = pixels.data() + out_width * static_cast<std::size_t>(r);
    const int source = r * layout.row_den / layout.row_num;
    if (source == row_source) {
      std::copy(row - out_width, row, row);
      continue;
    }
    row_source = source;
    const std::uint8_t* in = indices + static_cast<std::size_t>(source) * width;
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < layout.block_width; ++k)
        *row++ = static_cast<std::uint8_t>(in[x] & 15);
    }
  }
  return pixels;
}

}  // namespace

PngOptions four_by_three_blocks(int width, int height) {
  // The smallest whole blocks with width * block_width : height * block_height = 4 : 3.
  const int across = 4 * height;
  const int down = 3 * width;
  const int common = std::gcd(across, down);
  PngOptions options;
  options.block_width = common > 0 ? across / common : 1;
  options.block_height = common > 0 ? down / common : 1;
  return options;
}

void write_png(PendingFile& file, std::span<const std::uint8_t> indices, int width, int height,
               const PngOptions& options) {
  if (const char* problem = picture_problem(indices, width, height, options)) file.fail(problem);
  const PngLayout layout = layout_of(options);
  const int out_height = height * layout.row_num / layout.row_den;
  ImageMetadata metadata;
  metadata.aspect_across = layout.phys_across;
  metadata.aspect_down = layout.phys_down;
  FileSink sink(file);
  const std::vector<std::uint8_t> pixels = scaled(indices.data(), width, out_height, layout);
  const ImageView image{width * layout.block_width, out_height, PixelKind::indexed, palette,
                        pixels};
  if (!encode_png(sink, image, metadata)) file.fail("encoding failed");
}

void write_png(const std::string& path, std::span<const std::uint8_t> indices, int width,
               int height, const PngOptions& options, bool no_overwrite) {
  // A picture that cannot be encoded is refused before anything is opened.
  if (const char* problem = picture_problem(indices, width, height, options)) {
    throw Error("cannot write " + path + ": " + problem);
  }
  PendingFile::Options file_options;
  file_options.no_overwrite = no_overwrite;
  PendingFile file(path, file_options);
  try {
    write_png(file, indices, width, height, options);
  } catch (const std::bad_alloc&) {
    throw Error("cannot write " + path + ": out of memory");  // the file goes uncommitted
  }
  file.commit();
}

}  // namespace rdot
