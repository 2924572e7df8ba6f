// A fresh display in mode 7 on a memory-only host, for the display tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "display/glyphs.h"
#include "display/graphics_screen.h"
#include "platform/headless_host.h"
#include "run_error.h"

namespace rdot {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { set_screen_mode(display(), 7); }
  Display& display() { return *display_; }

  // The colours of text row `row`'s cell at `column`, as 64 values row by row.
  std::array<int, 64> cell(int row, int column) {
    std::array<int, 64> values{};
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        values[y * 8 + x] = pixel_at(display(), (column - 1) * 8 + x, (row - 1) * 8 + y);
      }
    }
    return values;
  }
  // The cell a glyph written in `colour` shows.
  static std::array<int, 64> glyph_cell(std::uint8_t code, std::uint8_t colour) {
    std::array<std::uint8_t, 64> drawn{};
    draw_glyph(glyph_for(code), colour, 0, drawn.data(), 8);
    std::array<int, 64> values{};
    std::copy(drawn.begin(), drawn.end(), values.begin());
    return values;
  }
  bool cell_blank(int row, int column) {
    for (int v : cell(row, column)) {
      if (v != 0) return false;
    }
    return true;
  }

  HeadlessHost host_;
  std::unique_ptr<Display> display_ = std::make_unique<Display>(host_, host_);
};

}  // namespace rdot
