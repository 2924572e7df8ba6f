#include "platform/png_writer.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>
#include <vector>

#include "display/palette.h"
#include "platform/pending_file.h"
#include "platform/png_codec.h"

namespace rdot {

namespace {

// Larger pictures than this are not drawn by anything here; the bound keeps sizes in int.
constexpr int max_side = 1 << 16;

struct EncodeContext {
  std::string bytes;  // the file as libpng makes it, within a capacity reserved beforehand
  char message[200] = "";
};

// The callbacks run inside an encoding, so the codec is loaded.
const PngCodec& loaded_codec() {
  std::string unused;
  return *png_codec(unused);
}

void on_png_error(png_structp png, png_const_charp message) {
  const PngCodec& codec = loaded_codec();
  auto* context = static_cast<EncodeContext*>(codec.get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  codec.longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng hands over a few bytes at a time (three for each palette entry); they are gathered so
// that the file goes out in one write. Nothing here may allocate, since an exception must not
// cross libpng.
void on_png_write(png_structp png, png_bytep data, std::size_t length) {
  const PngCodec& codec = loaded_codec();
  auto* context = static_cast<EncodeContext*>(codec.get_io_ptr(png));
  if (length > context->bytes.capacity() - context->bytes.size()) {
    codec.error(png, "the file came out larger than its bound");
  }
  context->bytes.append(reinterpret_cast<const char*>(data), length);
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
// packed at 4 bits a pixel halve what is compressed; no row filter, since every other filter made
// the file larger for the random dots; and the whole image data compressed in one call by
// libdeflate at its fastest level: 4.0 KB for 0.83 M instructions, where zlib's fastest level fed
// row by row through libpng wrote 5.6 KB for 1.43 M (libdeflate's next level: 1.4 M, no smaller).
// libpng writes the file around it: signature, IHDR, PLTE, pHYs, one IDAT chunk and IEND.
constexpr int png_bit_depth = 4;
constexpr int deflate_level = 1;

// The image data is built whole in memory before it is compressed; this bounds it (a 32768 x
// 16384 picture), far above any screen or screenshot.
constexpr std::size_t max_image_bytes = std::size_t{1} << 28;

// Bytes that are all written before they are read, so they are not cleared first.
struct Bytes {
  explicit Bytes(std::size_t count)
      : data(std::make_unique_for_overwrite<std::uint8_t[]>(count)), size(count) {}
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

std::size_t packed_row_bytes(int out_width) {
  return (static_cast<std::size_t>(out_width) + 1) / 2;
}

// One file row from `width` colour indices, two to a byte, the left one in the high four bits; an
// odd last pixel leaves the low four bits 0.
void pack_row(const std::uint8_t* source, int width, std::uint8_t* row) {
  // Written over whole pairs so that the compiler turns it into vector code.
  for (int i = 0; i < width / 2; ++i)
    row[i] = static_cast<std::uint8_t>((source[2 * i] & 15) << 4 | (source[2 * i + 1] & 15));
  if (width % 2 != 0) row[width / 2] = static_cast<std::uint8_t>((source[width - 1] & 15) << 4);
}

// The image data as PNG stores it before compression: each file row is a filter byte (0, none)
// and the packed row. A source row whose pixels are widened into blocks is widened once into
// `wide` (out_width indices), and repeated rows are copies.
Bytes image_data(const std::uint8_t* indices, int width, int out_height, const PngLayout& layout,
                 std::vector<std::uint8_t>& wide) {
  const int block = layout.block_width;
  const int out_width = width * block;
  const std::size_t stride = packed_row_bytes(out_width) + 1;
  Bytes data(stride * static_cast<std::size_t>(out_height));
  int row_source = -1;
  for (int r = 0; r < out_height; ++r) {
    std::uint8_t* row = data.data.get() + stride * static_cast<std::size_t>(r);
    row[0] = 0;
    const int source = r * layout.row_den / layout.row_num;
    if (source == row_source) {
      std::memcpy(row, row - stride, stride);
      continue;
    }
    row_source = source;
    const std::uint8_t* pixels = indices + static_cast<std::size_t>(source) * width;
    if (block > 1) {
      std::uint8_t* out = wide.data();
      for (int x = 0; x < width; ++x) {
        for (int k = 0; k < block; ++k)
          *out++ = pixels[x];
      }
      pixels = wide.data();
    }
    pack_row(pixels, out_width, row + 1);
  }
  return data;
}

// The image data as one zlib stream.
Bytes compressed(const PngCodec& codec, const Bytes& data) {
  const auto free_compressor = [&codec](libdeflate_compressor* compressor) {
    codec.free_compressor(compressor);
  };
  const std::unique_ptr<libdeflate_compressor, decltype(free_compressor)> compressor(
      codec.alloc_compressor(deflate_level), free_compressor);
  if (!compressor) throw std::bad_alloc();  // its only cause
  Bytes stream(codec.zlib_compress_bound(compressor.get(), data.size));
  // Within the bound the call cannot run out of room.
  stream.size = codec.zlib_compress(compressor.get(), data.data.get(), data.size, stream.data.get(),
                                    stream.size);
  return stream;
}

// Writes the file around the compressed image data into context.file. On failure returns false
// with the reason in context.message; throws std::bad_alloc when libpng finds no memory for its
// structures. Everything that must survive a longjmp from libpng is set up before setjmp.
bool encode(const PngCodec& codec, EncodeContext& context, const Bytes& stream, int out_width,
            int out_height, const PngLayout& layout) {
  png_structp png =
      codec.create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = codec.create_info_struct(png);
  if (info == nullptr) {
    codec.destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  // What png_jmpbuf(png) stands for, through the loaded library.
  if (setjmp(*codec.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
    codec.destroy_write_struct(&png, &info);
    return false;
  }

  codec.set_write_fn(png, &context, on_png_write, on_png_flush);
  codec.set_IHDR(png, info, static_cast<png_uint_32>(out_width),
                 static_cast<png_uint_32>(out_height), png_bit_depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
  }
  codec.set_PLTE(png, info, colours, 16);
  if (layout.phys) codec.set_pHYs(png, info, layout.phys_x, layout.phys_y, PNG_RESOLUTION_UNKNOWN);
  codec.write_info(png, info);
  // The image data is compressed already, so it goes out as a chunk of its own, and so does the
  // end (png_write_end expects rows that went through libpng's own compressor).
  codec.write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), stream.data.get(), stream.size);
  codec.write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  codec.destroy_write_struct(&png, &info);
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
  const PngLayout layout = layout_of(options);
  const std::size_t out_height =
      static_cast<std::size_t>(height) * static_cast<std::size_t>(layout.row_num) / layout.row_den;
  if ((packed_row_bytes(width * layout.block_width) + 1) * out_height > max_image_bytes) {
    return "picture too large";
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
  std::string load_error;
  const PngCodec* codec = png_codec(load_error);
  if (codec == nullptr) {
    file.fail(load_error);
    return false;
  }
  const PngLayout layout = layout_of(options);
  const int out_width = width * layout.block_width;
  const int out_height = height * layout.row_num / layout.row_den;
  EncodeContext context;
  try {
    std::vector<std::uint8_t> wide(layout.block_width > 1 ? out_width : 0);
    const Bytes stream =
        compressed(*codec, image_data(indices.data(), width, out_height, layout, wide));
    // The chunks around the image data (signature, IHDR, PLTE, pHYs, IEND and the IDAT's
    // framing) take 138 bytes.
    context.bytes.reserve(stream.size + 256);
    if (!encode(*codec, context, stream, out_width, out_height, layout)) {
      file.fail(context.message);
      return false;
    }
  } catch (const std::bad_alloc&) {
    file.fail("out of memory");  // should the caller commit all the same
    throw;
  }
  return file.write(context.bytes);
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
  try {
    write_png(file, indices, width, height, options);
  } catch (const std::bad_alloc&) {
    return "cannot write " + path + ": out of memory";  // the file goes uncommitted
  }
  return file.commit();
}

}  // namespace rdot
