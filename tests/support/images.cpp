/*
 * Turns encoded pictures into plain pixel arrays and classifies what a captured window shows. PNG
 * files pass through libpng in two steps, header then rows, and binary PPM bytes are parsed by
 * hand. A parsed capture can then be sampled down to one palette index for each screen pixel, and
 * those indices are matched against the contents of text row 1 to name the stage. Nothing is kept
 * between calls, and unusable files or bytes are reported in the return value.
 */
#include "images.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>

#include "display/graphics_screen.h"
#include "display/letterbox.h"
#include "display/palette.h"

namespace rdot::testing {
namespace {

// What read_header learns before the pixels are read.
struct Header {
  int width = 0;
  int height = 0;
  bool indexed = false;
  // Length of a row after the conversions, not as stored in the file.
  std::size_t row_bytes = 0;
  // Borrowed from libpng's structures, so it is valid only until read_png destroys them.
  png_colorp palette = nullptr;
  int palette_size = 0;
  bool has_pixel_size = false;
  png_uint_32 pixel_x = 0;
  png_uint_32 pixel_y = 0;
  int pixel_unit = 0;
};

// The two steps that call libpng, each false when libpng fails. Nothing with a destructor lives
// in them, so libpng's longjmp skips none.
bool read_header(png_structp png, png_infop info, std::FILE* file, Header* header) {
  // A libpng error jumps back here, where setjmp then returns non-zero.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  header->has_pixel_size =
      png_get_pHYs(png, info, &header->pixel_x, &header->pixel_y, &header->pixel_unit) != 0;
  header->indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (header->indexed) {
    // Gives indices of 1, 2 or 4 bits a byte each, so a pixel is one byte at any depth.
    png_set_packing(png);
    png_get_PLTE(png, info, &header->palette, &header->palette_size);
  } else {
    // Together these four bring grey, 16-bit and transparent pictures to three 8-bit samples a
    // pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  // Must follow the conversions requested above and precede the size queries, or row_bytes would
  // describe the unconverted rows.
  png_read_update_info(png, info);
  header->width = static_cast<int>(png_get_image_width(png, info));
  header->height = static_cast<int>(png_get_image_height(png, info));
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(png_structp png, png_infop info, png_bytep* rows) {
  // Needs its own jump target, because the one set in read_header died when that function
  // returned.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// Fills image from an open PNG file; false when it is not one that reads as 8-bit RGB.
bool read_into(PngImage& image, png_structp png, png_infop info, std::FILE* file) {
  Header header;
  if (!read_header(png, info, file, &header)) return false;
  // Confirms the layout the code below relies on: a row 320 pixels wide must take 320 bytes when
  // indexed and 960 otherwise.
  if (header.width <= 0 || header.height <= 0 ||
      header.row_bytes != static_cast<std::size_t>(header.width) * (header.indexed ? 1 : 3)) {
    return false;
  }
  std::vector<std::uint8_t> pixels(header.row_bytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (int r = 0; r < header.height; ++r)
    rows[r] = &pixels[r * header.row_bytes];
  if (!read_rows(png, info, rows.data())) return false;

  image.width = header.width;
  image.height = header.height;
  if (header.has_pixel_size) {
    image.pixel_size = {{header.pixel_x, header.pixel_y, header.pixel_unit}};
  }
  if (!header.indexed) {
    image.rgb = std::move(pixels);
    return true;
  }
  image.rgb.reserve(pixels.size() * 3);
  for (const std::uint8_t index : pixels) {
    // An index past the palette's end rejects the whole picture, even though image is partly
    // filled by now.
    if (index >= header.palette_size) return false;
    const png_color colour = header.palette[index];
    image.rgb.insert(image.rgb.end(), {colour.red, colour.green, colour.blue});
  }
  image.indices = std::move(pixels);
  return true;
}

}  // namespace

PngImage read_png(const std::filesystem::path& path) {
  PngImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    image.error = "cannot open " + path.string();
    return image;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool read = png != nullptr && info != nullptr && read_into(image, png, info, file);
  // Comes after read_into, which reads the borrowed palette while converting indices to colours.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!read) {
    // Drops whatever read_into stored before it failed, so that only error is set.
    image = PngImage{};
    image.error = "cannot read " + path.string() + " as a PNG";
  }
  return image;
}

std::optional<RgbImage> parse_ppm(std::string_view bytes) {
  // "P6", width, height and maximum, separated by white space, then one white space byte.
  std::size_t at = 0;
  // Each call skips leading white space and moves at to the byte just after the field; at the end
  // of the input the field is empty.
  const auto field = [&]() -> std::string_view {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
      ++at;
    const std::size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
      ++at;
    return bytes.substr(start, at - start);
  };
  const auto number = [](std::string_view text) {
    int value = 0;
    for (const char c : text) {
      // Testing the value before it grows keeps it far from int overflow: 100000 may take one more
      // digit, giving at most 1000009. A sign or a "#" comment also yields -1, which the caller
      // rejects.
      if (c < '0' || c > '9' || value > 100000) return -1;
      value = value * 10 + (c - '0');
    }
    return text.empty() ? -1 : value;
  };
  if (field() != "P6") return std::nullopt;
  RgbImage image;
  image.width = number(field());
  image.height = number(field());
  if (number(field()) != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
  // Skips exactly one byte, since the first sample may itself have the value of a white space
  // character.
  ++at;
  const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 3;
  // Truncated pixels are refused; extra bytes after them are ignored.
  if (bytes.size() < at + size) return std::nullopt;
  image.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
  return image;
}

std::vector<int> screen_indices_in_window(const RgbImage& window) {
  const PictureArea area = letterbox(window.width, window.height);
  std::vector<int> indices(screen_width * screen_height, -1);
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      // The added 0.5 aims at the middle of the enlarged pixel: with a picture 960 wide, x = 0
      // samples offset 1 and x = 1 samples offset 4, the centres of their three-pixel blocks.
      const int wx = area.left + static_cast<int>((x + 0.5) * area.width / screen_width);
      const int wy = area.top + static_cast<int>((y + 0.5) * area.height / screen_height);
      const std::uint8_t* shown =
          &window.rgb[(static_cast<std::size_t>(wy) * window.width + wx) * 3];
      // The first match wins, so a colour that occurs twice in the palette gives the lower index.
      for (int i = 0; i < 16; ++i) {
        if (palette[i].red == shown[0] && palette[i].green == shown[1] &&
            palette[i].blue == shown[2]) {
          indices[y * screen_width + x] = i;
          break;
        }
      }
    }
  }
  return indices;
}

ShownStage shown_stage(const std::vector<int>& shown) {
  if (shown.size() != static_cast<std::size_t>(screen_width * screen_height)) {
    return ShownStage::other;
  }
  // Any lit pixel in the 8 x 8 cell of text row 1, column `column` (-1, a foreign colour, counts).
  const auto cell_drawn = [&](int column) {
    for (int y = 0; y < 8; ++y) {
      // Columns count from 1: column 15 covers x from 112 to 119.
      for (int x = (column - 1) * 8; x < column * 8; ++x) {
        if (shown[y * screen_width + x] != 0) return true;
      }
    }
    return false;
  };
  // The heading cannot pass for the markers, because its word "random" fills cells 15 to 20 and so
  // draws 16 to 18.
  if (cell_drawn(15) && cell_drawn(19) && !cell_drawn(16) && !cell_drawn(17) && !cell_drawn(18)) {
    return ShownStage::finished;
  }
  // " Generator of random background ": a blank, nine letters, a blank.
  bool generator = !cell_drawn(1) && !cell_drawn(11);
  for (int column = 2; column <= 10; ++column)
    generator = generator && cell_drawn(column);
  if (generator) return ShownStage::tile_trial;
  // Other content on row 1 means neither known text is complete, for example when the heading is
  // only partly drawn.
  for (int column = 1; column <= 40; ++column) {
    if (cell_drawn(column)) return ShownStage::other;
  }
  // Row 1 blank: a cleared screen shows nothing below it either, until the build draws the tiles.
  for (std::size_t at = 20 * screen_width; at < shown.size(); ++at) {
    if (shown[at] != 0) return ShownStage::building;
  }
  // Reached when row 1 and everything from pixel row 20 down are blank, as on a cleared screen.
  return ShownStage::other;
}

}  // namespace rdot::testing
