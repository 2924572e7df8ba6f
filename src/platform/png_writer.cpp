#include "platform/png_writer.h"

#include <errno.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/palette.h"
#include "platform/pending_file.h"
#include "platform/write_all.h"

namespace rdot {

namespace {

// Larger pictures than this are not drawn by anything here; the bound keeps sizes in int.
constexpr int max_side = 1 << 16;

struct EncodeContext {
  int fd = -1;
  int write_errno = 0;  // set when the file itself refused bytes
  char message[200] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<EncodeContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, std::size_t length) {
  auto* context = static_cast<EncodeContext*>(png_get_io_ptr(png));
  const int error = posix::write_all(context->fd, {reinterpret_cast<const char*>(data), length});
  if (error != 0) {
    context->write_errno = error;
    png_error(png, std::strerror(error));
  }
}

void on_png_flush(png_structp) {}

// Encodes the picture into context.fd. On failure returns false with the reason in
// context.message. Everything that must survive a longjmp from libpng is set up before setjmp.
bool encode(EncodeContext& context, const std::uint8_t* indices, int width, int height,
            const PngOptions& options, std::uint8_t* row) {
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

  const int scale = options.scale;
  const int out_width = width * scale;
  const int out_height = options.aspect ? height * scale * 6 / 5 : height * scale;
  png_set_write_fn(png, &context, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(out_width), static_cast<png_uint_32>(out_height),
               8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
  }
  png_set_PLTE(png, info, colours, 16);
  if (!options.aspect) {
    // pHYs counts pixels per unit: 6 across for every 5 down makes each pixel 5 wide by 6 tall.
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
  }
  png_write_info(png, info);

  int row_source = -1;
  for (int r = 0; r < out_height; ++r) {
    const int source = options.aspect ? r * 5 / (6 * scale) : r / scale;
    if (source != row_source) {
      row_source = source;
      const std::uint8_t* in = indices + static_cast<std::size_t>(source) * width;
      for (int x = 0; x < out_width; ++x)
        row[x] = in[x / scale] & 15;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string failure(const std::string& path, const char* what) {
  return "cannot write " + path + ": " + what;
}

}  // namespace

std::string write_png(const std::string& path, std::span<const std::uint8_t> indices, int width,
                      int height, const PngOptions& options, bool no_overwrite) {
  if (options.scale < 1 || options.scale > 16) return failure(path, "scale must be 1 to 16");
  if (width < 1 || height < 1 || width > max_side || height > max_side) {
    return failure(path, "picture size out of range");
  }
  if (indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return failure(path, "picture data does not match its size");
  }

  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * options.scale);
  PendingFile file(path);
  if (!file.ok()) return file.error();
  EncodeContext context;
  context.fd = file.descriptor();
  if (!encode(context, indices.data(), width, height, options, row.data()))
    file.fail(context.message);
  return file.commit(no_overwrite);
}

}  // namespace rdot
