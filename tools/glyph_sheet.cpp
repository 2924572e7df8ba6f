// Prints the glyph table as ASCII art (# lit, . dark), one block per code that has a drawn glyph,
// so the font can be checked by eye. With "--pgm FILE" it writes a greyscale PGM instead: a 16 x 16
// grid of all 256 cells (code = 16 * row + column) on a grey ground, then a few lines of sample
// text set cell against cell as the screen would show them. Built by hand, not by the project:
//   g++ -std=c++20 -Wall -Wextra -Werror -Isrc tools/glyph_sheet.cpp src/display/glyphs.cpp
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/glyphs.h"

namespace {

bool is_blank(const rdot::Glyph& glyph) {
  for (std::uint8_t row : glyph)
    if (row != 0) return false;
  return true;
}

void print_ascii() {
  for (int code = 0; code < 256; ++code) {
    const rdot::Glyph& glyph = rdot::glyph_for(static_cast<std::uint8_t>(code));
    if (is_blank(glyph) && code != 32) continue;
    std::printf("%d", code);
    if (code > 32 && code < 127) std::printf(" '%c'", code);
    std::printf("\n");
    for (std::uint8_t row : glyph) {
      for (int bit = 7; bit >= 0; --bit)
        std::putchar((row >> bit) & 1 ? '#' : '.');
      std::putchar('\n');
    }
  }
}

int write_pgm(const char* path) {
  const char* samples[] = {
      " Generator of random background ",
      "--------------------------------",
      "    If background is good, press SPACE,",
      "    else press any other key.",
      "The quick brown fox jumps over the lazy",
      "dog. PACK MY BOX WITH FIVE DOZEN LIQUOR",
      "jugs! 0123456789 $%&@#* (a+b)-[c/d]={e}",
      "<x>;:,.?'\"`^_~|\\ gypsy jq \xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB",
  };
  const int gap = 2;
  const int grid = 16 * (8 + gap) + gap;
  const int sample_rows = static_cast<int>(sizeof samples / sizeof samples[0]);
  const int width = 40 * 8 + 2 * gap > grid ? 40 * 8 + 2 * gap : grid;
  const int height = grid + gap + sample_rows * 8 + gap;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height), 96);
  auto draw = [&](int code, int left, int top) {
    const rdot::Glyph& glyph = rdot::glyph_for(static_cast<std::uint8_t>(code));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        pixels[static_cast<std::size_t>((top + y) * width + left + x)] =
            (glyph[y] >> (7 - x)) & 1 ? 255 : 0;
  };
  for (int code = 0; code < 256; ++code)
    draw(code, gap + (code % 16) * (8 + gap), gap + (code / 16) * (8 + gap));
  for (int line = 0; line < sample_rows; ++line) {
    const std::string text = samples[line];
    for (int column = 0; column < 40; ++column) {
      int code =
          column < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[column]) : 32;
      draw(code, gap + column * 8, grid + gap + line * 8);
    }
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  std::fprintf(file, "P5\n%d %d\n255\n", width, height);
  std::fwrite(pixels.data(), 1, pixels.size(), file);
  return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pgm") == 0) return write_pgm(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: glyph_sheet [--pgm FILE]\n");
    return 2;
  }
  print_ascii();
  return 0;
}
