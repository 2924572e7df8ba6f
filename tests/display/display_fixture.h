// A fresh display in mode 7 on a memory-only host, for the display tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "display/glyphs.h"
#include "display/graphics_screen.h"
#include "platform/headless_host.h"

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
  static std::array<int, 64> glyph_cell(std::uint8_t code, int colour) {
    std::array<int, 64> values{};
    const Glyph& glyph = glyph_for(code);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        values[y * 8 + x] = (glyph[y] & (0x80 >> x)) ? colour : 0;
    }
    return values;
  }
  bool cell_blank(int row, int column) {
    for (int v : cell(row, column)) {
      if (v != 0) return false;
    }
    return true;
  }

  HeadlessHost host_;
  std::unique_ptr<Display> display_ = std::make_unique<Display>(host_);
};

// Expects a RunError with the given code from the statement.
#define EXPECT_RUN_ERROR(statement, expected_code)                  \
  do {                                                              \
    try {                                                           \
      statement;                                                    \
      ADD_FAILURE() << "no error from " #statement;                 \
    } catch (const ::rdot::RunError& error) {                       \
      EXPECT_EQ(error.code(), expected_code) << "from " #statement; \
    }                                                               \
  } while (0)

}  // namespace rdot
