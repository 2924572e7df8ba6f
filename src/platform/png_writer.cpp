#include "platform/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string_view>
#include <vector>

#include "display/palette.h"
#include "platform/pending_file.h"

namespace rdot {

namespace {

// Larger pictures than this are not drawn by anything here; the bound keeps sizes in int.
constexpr int max_side = 1 << 16;

struct EncodeContext {
  PendingFile* file = nullptr;
  char message[200] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<EncodeContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The bytes go out as libpng makes them, so a picture streams into a pipe.
void on_png_write(png_structp png, png_bytep data, std::size_t length) {
  auto* context = static_cast<EncodeContext*>(png_get_io_ptr(png));
  if (!context->file->write(std::string_view(reinterpret_cast<const char*>(data), length))) {
    png_error(png, "write failed");
  }
}

void on_png_flush(png_structp) {}

// How source pixels map to file pixels: each source pixel is block_width file pixels wide, and
// file row r shows source row r * row_den / row_num (rounded down), so a source pixel is
// row_num / row_den file rows tall. pHYs, when written, counts pixels per unit across and down.
struct PngLayout {
  int block_width = 1;
  int row_num = 1;
  int row_den = 1;
  bool phys = false;
  png_uint_32 phys_x = 1;
  png_uint_32 phys_y = 1;
};

PngLayout layout_of(const PngOptions& options) {
  if (options.block_width > 0) {
    // The blocks show the picture at its true shape: the file's pixels are square.
    return {options.block_width, options.block_height, 1, true, 1, 1};
  }
  if (options.aspect) return {options.scale, options.scale * 6, 5, false, 1, 1};
  // 6 across for every 5 down makes each pixel 5 wide by 6 tall.
  return {options.scale, options.scale, 1, true, 6, 5};
}

// The encoding, chosen by measurement (callgrind, the noon picture at scale 1): the 16 colours
// packed at 4 bits a pixel halve what deflate reads; no row filter, since every other filter made
// the file larger for the random dots; and deflate's fastest level, since higher levels find
// little more in noise: level 1 writes 5.6 KB for 1.8 M instructions, the default level 6 3.7 KB
// for 3.5 M, level 9 3.5 KB for 12.8 M.
constexpr int png_bit_depth = 4;

void set_png_compression(png_structp png) {
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
}

// One file row: `width` pixels, source pixel x / block at pixel x, two to a byte, the left one in
// the high four bits; an odd last pixel leaves the low four bits 0.
void pack_row(const std::uint8_t* source, int width, int block, std::uint8_t* row) {
  if (block == 1) {
    for (int x = 0; x + 1 < width; x += 2)
      row[x / 2] = static_cast<std::uint8_t>((source[x] & 15) << 4 | (source[x + 1] & 15));
    if (width % 2 != 0) row[width / 2] = static_cast<std::uint8_t>((source[width - 1] & 15) << 4);
    return;
  }
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t left = source[x / block] & 15;
    const std::uint8_t right = x + 1 < width ? source[(x + 1) / block] & 15 : 0;
    row[x / 2] = static_cast<std::uint8_t>(left << 4 | right);
  }
}

// Encodes the picture into context.file. On failure returns false with the reason in
// context.message. Everything that must survive a longjmp from libpng is set up before setjmp.
bool encode(EncodeContext& context, const std::uint8_t* indices, int width, int height,
            const PngLayout& layout, std::uint8_t* row) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(context.message, sizeof context.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(context.message, sizeof context.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }

  const int block = layout.block_width;
  const int out_width = width * block;
  const int out_height = height * layout.row_num / layout.row_den;
  png_set_write_fn(png, &context, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(out_width), static_cast<png_uint_32>(out_height),
               png_bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  set_png_compression(png);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
  }
  png_set_PLTE(png, info, colours, 16);
  if (layout.phys) png_set_pHYs(png, info, layout.phys_x, layout.phys_y, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);

  int row_source = -1;
  for (int r = 0; r < out_height; ++r) {
    const int source = r * layout.row_den / layout.row_num;
    if (source != row_source) {
      row_source = source;
      pack_row(indices + static_cast<std::size_t>(source) * width, out_width, block, row);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Why the picture cannot be written, or "".
const char* check_picture(std::span<const std::uint8_t> indices, int width, int height,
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
  return "";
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

bool write_png(PendingFile& file, std::span<const std::uint8_t> indices, int width, int height,
               const PngOptions& options) {
  if (const char* problem = check_picture(indices, width, height, options); *problem != 0) {
    file.fail(problem);
    return false;
  }
  if (!file.ok()) return false;
  const PngLayout layout = layout_of(options);
  std::vector<std::uint8_t> row((static_cast<std::size_t>(width) * layout.block_width + 1) / 2);
  EncodeContext context;
  context.file = &file;
  if (!encode(context, indices.data(), width, height, layout, row.data())) {
    file.fail(context.message);
  }
  return file.ok();
}

std::string write_png(const std::string& path, std::span<const std::uint8_t> indices, int width,
                      int height, const PngOptions& options, bool no_overwrite) {
  // A picture that cannot be encoded is refused before anything is opened.
  if (const char* problem = check_picture(indices, width, height, options); *problem != 0) {
    return "cannot write " + path + ": " + problem;
  }
  PendingFile::Options file_options;
  file_options.no_overwrite = no_overwrite;
  PendingFile file(path, file_options);
  write_png(file, indices, width, height, options);
  return file.commit();
}

}  // namespace rdot
