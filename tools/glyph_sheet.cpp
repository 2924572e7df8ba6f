// The glyph sheet: a picture of the whole 8 x 8 font, so that the glyphs can be looked at and a
// change to any of them shows up as a change to a checked-in file.
//
// The sheet is a 16 x 16 grid of all 256 cells (code = 16 * row + column, the hex digits of row
// and column as labels in yellow), then lines of sample text set cell against cell as the screen
// shows them: every character of the upper half, some words, and boxes of every line style, so
// that the joins between box-drawing cells can be seen. The sample text is written as Unicode and
// turned into codes by the code page's table, so the sheet also shows that a typed character and
// its glyph agree.
//
//   rdot_glyph_sheet FILE.png            writes the sheet, each pixel 3 x 3
//   rdot_glyph_sheet --check FILE.png    regenerates it and compares it with FILE.png pixel for
//                                        pixel; names the cells that differ, exit status 1
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "display/code_page.h"
#include "display/glyphs.h"
#include "display/palette.h"
#include "platform/image_read.h"
#include "platform/screen_png.h"

namespace {

constexpr int scale = 3;
constexpr int gap = 2;                  // between grid cells, and around everything
constexpr int pitch = 8 + gap;          // grid cell to grid cell
constexpr int grid = gap + 17 * pitch;  // a label column and row, then 16 cells each way
constexpr int text_columns = 40;        // sample lines are as wide as the screen's text rows
constexpr int width = 2 * gap + text_columns * 8;

constexpr std::uint8_t ground = 8;  // dark grey between cells
constexpr std::uint8_t ink = 15;    // white glyphs on black cells
constexpr std::uint8_t label = 14;  // yellow labels straight on the ground

constexpr std::u32string_view samples[] = {
    U" Generator of random background",
    U"If background is good, press SPACE,",
    U"The quick brown fox jumps over the lazy",
    U"dog. 0123456789 $%&@#* (a+b)-[c/d]={e}",
    U"<x>;:,.?'\"`^_~|\\ gypsy jq",
    U"Ç ü é â ä à å ç ê ë è ï î ì Ä Å É æ Æ ô",
    U"ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ á í ó ú ñ Ñ ª º",
    U"¿ ⌐ ¬ ½ ¼ ¡ « » ⌂ α ß Γ π Σ σ µ τ Φ Θ Ω",
    U"δ ∞ φ ε ∩ ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■",
    U"Ça coûte ¢50, ¥7 ou £3. ¿Qué tal? ¡Olé!",
    U"Größe: 2,5 µm ± 0,1°. Niño, Æble, Öl.",
    U"Σ xⁿ ≤ ∞, √2 ≈ 1.41, πr², ½·¼, «Ω» ≥ 0",
    U"┌──┬──┐ ╔══╦══╗ ╒══╤══╕ ╓──╥──╖ ░▒▓█▄▀▌▐",
    U"│  │  │ ║  ║  ║ │  │  │ ║  ║  ║ ⌠  ▄██▄",
    U"├──┼──┤ ╠══╬══╣ ╞══╪══╡ ╟──╫──╢ ⌡ ▐█  █▌",
    U"└──┴──┘ ╚══╩══╝ ╘══╧══╛ ╙──╨──╜    ▀██▀",
};
constexpr int sample_rows = static_cast<int>(std::size(samples));
constexpr int height = grid + gap + sample_rows * 8 + gap;

using Sheet = std::vector<std::uint8_t>;  // width x height colour indices, row by row

void draw(Sheet& sheet, std::uint8_t code, int left, int top, std::uint8_t fore,
          std::uint8_t back) {
  rdot::draw_glyph(rdot::glyph_for(code), fore, back,
                   &sheet[static_cast<std::size_t>(top * width + left)], width);
}

// What the sheet shows at pixel (x, y), to name where two sheets differ.
std::string place_of(int x, int y) {
  if (y >= grid + gap) {
    const int line = (y - grid - gap) / 8;
    const int column = (x - gap) / 8;
    if (line < sample_rows && x >= gap && column < text_columns)
      return "sample line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
    return "the ground";
  }
  const int column = (x - gap) / pitch - 1;
  const int row = (y - gap) / pitch - 1;
  if (x < gap || y < gap || (x - gap) % pitch >= 8 || (y - gap) % pitch >= 8) return "the ground";
  if (row < 0 || column < 0) return "a label";
  return "code " + std::to_string(16 * row + column);
}

// Returns an empty string, or why the sheet cannot be made.
std::string build(Sheet& sheet) {
  const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    const auto digit = static_cast<std::uint8_t>(hex[i]);
    draw(sheet, digit, gap + (i + 1) * pitch, gap, label, ground);
    draw(sheet, digit, gap, gap + (i + 1) * pitch, label, ground);
  }
  for (int code = 0; code < 256; ++code)
    draw(sheet, static_cast<std::uint8_t>(code), gap + (code % 16 + 1) * pitch,
         gap + (code / 16 + 1) * pitch, ink, 0);
  for (int line = 0; line < sample_rows; ++line) {
    const std::u32string_view text = samples[line];
    if (text.size() > static_cast<std::size_t>(text_columns))
      return "sample line " + std::to_string(line + 1) + " is wider than the screen";
    for (int column = 0; column < text_columns; ++column) {
      std::uint8_t code = ' ';
      if (column < static_cast<int>(text.size())) {
        const auto typed = rdot::cp437_from_unicode(text[column]);
        if (!typed) {
          char unicode[16];
          std::snprintf(unicode, sizeof unicode, "U+%04X", static_cast<unsigned>(text[column]));
          return "sample line " + std::to_string(line + 1) + " holds " + unicode +
                 ", which has no code";
        }
        code = *typed;
      }
      draw(sheet, code, gap + column * 8, grid + gap + line * 8, ink, 0);
    }
  }
  return {};
}

int check(const Sheet& sheet, const char* path) {
  rdot::RasterImage image;
  try {
    image = rdot::read_image_file(path);
  } catch (const rdot::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (image.width != width * scale || image.height != height * scale || image.channels != 3 ||
      image.max_value != 255) {
    std::fprintf(stderr, "%s: %d x %d with %d channels, the sheet is %d x %d RGB\n", path,
                 image.width, image.height, image.channels, width * scale, height * scale);
    return 1;
  }
  std::vector<std::string> differing;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const rdot::Rgb want =
          rdot::palette[sheet[static_cast<std::size_t>((y / scale) * width + x / scale)]];
      const std::uint16_t* got = &image.samples[static_cast<std::size_t>(y * image.width + x) * 3];
      if (got[0] == want.red && got[1] == want.green && got[2] == want.blue) continue;
      const std::string place = place_of(x / scale, y / scale);
      if (std::find(differing.begin(), differing.end(), place) == differing.end())
        differing.push_back(place);
    }
  if (differing.empty()) return 0;
  std::fprintf(stderr, "%s differs from the glyphs at:\n", path);
  for (const std::string& place : differing)
    std::fprintf(stderr, "  %s\n", place.c_str());
  std::fprintf(stderr,
               "Look at the new sheet (rdot_glyph_sheet NEW.png); if the change is meant, check it "
               "in over %s.\n",
               path);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!checking && argc != 2) {
    std::fprintf(stderr, "usage: rdot_glyph_sheet [--check] FILE.png\n");
    return 2;
  }
  Sheet sheet(static_cast<std::size_t>(width * height), ground);
  if (const std::string problem = build(sheet); !problem.empty()) {
    std::fprintf(stderr, "rdot_glyph_sheet: %s\n", problem.c_str());
    return 1;
  }
  if (checking) return check(sheet, argv[2]);
  rdot::PngOptions options;
  options.scale = scale;
  try {
    rdot::write_png(argv[1], sheet, width, height, options);
  } catch (const rdot::Error& problem) {
    std::fprintf(stderr, "rdot_glyph_sheet: %s\n", problem.what());
    return 1;
  }
  return 0;
}
