/*
 * Checks drawing, reading, clearing and mode switching by changing a display on a memory-only host
 * and then inspecting its state. Most tests start in mode 7 through the shared fixture; the last
 * two build their own display, because they need a host that refuses graphics or one that counts
 * calls. Tests often disturb a value first, such as the cursor, a colour or a pixel, so that a
 * later reset or a deliberate lack of change can be seen. Errors and requested ends of the run are
 * caught by helpers that return their code or reason.
 */
#include "display/graphics_screen.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/run_error.h"
#include "display/text_and_keyboard.h"
#include "display_fixture.h"

namespace rdot {
namespace {

using GraphicsScreenTest = DisplayTest;

TEST_F(GraphicsScreenTest, PlotsWithRoundingCapsAndReplacement) {
  struct Case {
    double x, y;
    std::int16_t colour;
    int expect_x, expect_y, expect_colour;  // expect_x < 0: nothing drawn
  };
  const Case cases[] = {
      {2.5, 0, 12, 2, 0, 12},                                  // ties go to even
      {3.5, 0, 12, 4, 0, 12},          {-0.5, 1, 9, 0, 1, 9},  // -0.5 rounds to 0, on the screen
      {10.4999, 10.5, 16, 10, 10, 15},                         // colour 16 caps at 15
      {11, 10, 256, 11, 10, 0},                                // low 8 bits of 256 are 0
      {12, 10, -1, 12, 10, 15},                                // -1 is 255, capped
      {319, 199, 15, 319, 199, 15},
  };
  for (const Case& c : cases) {
    // The read uses the already rounded coordinates, so it shows which pixel the drawing call
    // chose. The cases share one picture but land on different pixels.
    set_pixel(display(), c.x, c.y, c.colour);
    EXPECT_EQ(get_pixel(display(), c.expect_x, c.expect_y), c.expect_colour)
        << "set_pixel(" << c.x << ", " << c.y << ", " << c.colour << ")";
  }
  // The last case left 15 in this pixel, so reading 0 afterwards shows that the old colour was
  // overwritten; combining the two with OR or XOR would have left 15.
  set_pixel(display(), 319, 199, 0);  // plain replacement, no mixing
  EXPECT_EQ(get_pixel(display(), 319, 199), 0);
}

TEST_F(GraphicsScreenTest, OffScreenPointsAreIgnoredButBecomeTheLastPoint) {
  const FrameBuffer before = display().frame;
  // -0.6 rounds to -1 and falls off the screen, whereas -0.5 in the test above rounds to 0 and is
  // drawn.
  set_pixel(display(), -0.6, 0, 9);
  set_pixel(display(), 160, 219, 15);
  EXPECT_EQ(display().frame, before);
  EXPECT_EQ(display().last_point.x, 160);
  EXPECT_EQ(display().last_point.y, 219);
  // Reading off the screen yields -1 rather than an error, which keeps it distinct from colour 0.
  for (const auto& [x, y] : {std::pair{320.0, 0.0}, {-1.0, 0.0}, {0.0, 200.0}, {1e30, 0.0}}) {
    EXPECT_EQ(get_pixel(display(), x, y), -1) << x << ", " << y;
  }
  // Whole-number coordinates take the integer path: the same rules.
  for (const auto& [x, y] : {std::pair{320, 0}, {-1, 0}, {0, 200}, {0, -1}}) {
    EXPECT_EQ(get_pixel(display(), x, y), -1) << x << ", " << y;
  }
  // The stored point saturates instead of wrapping; 40000 cut down to 16 bits would have become
  // -25536.
  set_pixel(display(), 40000, -40000, 1);
  EXPECT_EQ(display().frame, before);
  EXPECT_EQ(display().last_point.x, 32767);
  EXPECT_EQ(display().last_point.y, -32768);
  // Puts the last point back to a known place away from (5, 5), so that a read which moved it
  // would be noticed.
  set_pixel(display(), 160, 219, 15);
  get_pixel(display(), 5, 5);  // reading leaves the last point alone
  EXPECT_EQ(display().last_point.y, 219);
}

// The edges of the rounding and the values far outside the screen: a point is drawn exactly when
// its rounded coordinates lie on the screen, and the last point saturates at 16 bits.
TEST_F(GraphicsScreenTest, OnScreenTestIsExactAtTheEdgesAndForHugeOrInvalidValues) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    bool drawn;
    std::int16_t last_x, last_y;
  };
  // The screen ends at 319 and 199, so 319.5 goes to the even 320 and is lost, while 318.5 goes to
  // the even 318 and is drawn. Invalid input follows a fixed rule too: a NaN coordinate is stored
  // as -32768, and the other coordinate keeps its own value.
  const Case cases[] = {
      {319.5, 0, false, 320, 0},
      {0, 199.5, false, 0, 200},  // ties to even: off
      {318.5, 198.5, true, 318, 198},
      {319.49, 199.49, true, 319, 199},
      {-0.5000001, 0, false, -1, 0},
      {40000, -40000, false, 32767, -32768},
      {0x1p51, 0, false, 32767, 0},
      {-0x1p60, 0, false, -32768, 0},
      {-6755399441055744.0, 0, false, -32768, 0},  // lands on the rounding constant's negative
      {inf, 0, false, 32767, 0},
      {-inf, 0, false, -32768, 0},
      {nan, 5, false, -32768, 5},
      {5, nan, false, 5, -32768},
  };
  for (const Case& c : cases) {
    // Comparing whole frames also catches a stray pixel drawn somewhere other than the expected
    // place.
    const FrameBuffer before = display().frame;
    set_pixel(display(), c.x, c.y, 15);
    EXPECT_EQ(display().frame != before, c.drawn) << c.x << ", " << c.y;
    EXPECT_EQ(display().last_point.x, c.last_x) << c.x << ", " << c.y;
    EXPECT_EQ(display().last_point.y, c.last_y) << c.x << ", " << c.y;
    // Reads with the raw coordinates, so reading has to round and reject exactly as drawing does.
    EXPECT_EQ(get_pixel(display(), c.x, c.y), c.drawn ? 15 : -1) << c.x << ", " << c.y;
    // Restores the picture so that each case starts from the same blank frame, whatever the cases
    // before it drew.
    display().frame = before;
  }
}

TEST_F(GraphicsScreenTest, ClearAndModeSwitchLeaveABlankScreenAndResetState) {
  // Moves the cursor and the last point away from their starting values and puts ink on the
  // screen, so that the resets below have something to undo.
  print_line(display(), "HEADING");
  set_pixel(display(), 100, 100, 12);
  set_text_colour(display(), 10);
  clear_screen(display());
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      ASSERT_EQ(get_pixel(display(), x, y), 0);
  }
  EXPECT_EQ(display().cursor.row, 1);
  EXPECT_EQ(display().cursor.column, 1);
  EXPECT_EQ(display().last_point.x, 160);
  EXPECT_EQ(display().last_point.y, 100);
  EXPECT_EQ(display().text_foreground, 10) << "clearing keeps the text colour";

  // Switching to the mode in effect changes nothing at all.
  set_pixel(display(), 1, 1, 9);
  locate(display(), 3, 4);
  set_screen_mode(display(), 7);
  EXPECT_EQ(get_pixel(display(), 1, 1), 9);
  EXPECT_EQ(display().cursor.row, 3);
  EXPECT_EQ(display().text_foreground, 10);
}

TEST_F(GraphicsScreenTest, TextModeHasFortyColumnsAfterGraphicsAndRejectsPixelCalls) {
  set_screen_mode(display(), 0);
  // The width depends on where the display came from: 40 columns after mode 7, but 80 on a display
  // that has just started in text mode.
  EXPECT_EQ(display().characters.columns, 40);
  EXPECT_EQ(display().text_foreground, 7);
  // Rows and columns count from 1, so this is the bottom right cell.
  EXPECT_EQ(display().characters.at(25, 40).code, ' ');
  EXPECT_EQ(testing::run_error_of([&] { set_pixel(display(), 0, 0, 1); }),
            ErrorCode::illegal_function_call);
  EXPECT_EQ(testing::run_error_of([&] { get_pixel(display(), 0, 0); }),
            ErrorCode::illegal_function_call);
  EXPECT_EQ(testing::run_error_of([&] { set_screen_mode(display(), 3); }),
            ErrorCode::illegal_function_call);
}

TEST_F(GraphicsScreenTest, ClearingTextModeBlanksEveryCellAndKeepsTheLastPicture) {
  set_pixel(display(), 10, 10, 9);
  set_screen_mode(display(), 0);
  print_line(display(), "HEADING");
  // Aims a coloured character at the far corner, so that a clear stopping short of the last row or
  // column would leave a trace.
  locate(display(), 25, 40);
  set_text_colour(display(), 14);
  print_inline(display(), "Z");
  clear_screen(display());
  for (int row = 1; row <= text_rows; ++row) {
    // Runs to the widest possible row rather than the 40 columns in use, so the cells beyond them
    // must be blank as well.
    for (int column = 1; column <= max_text_columns; ++column) {
      const TextCell& cell = display().characters.at(row, column);
      ASSERT_EQ(cell.code, ' ') << row << ", " << column;
      // Cleared cells take colour 7 although the text colour was set to 14 just before.
      ASSERT_EQ(cell.foreground, 7) << row << ", " << column;
      ASSERT_EQ(cell.background, 0) << row << ", " << column;
    }
  }
  EXPECT_EQ(display().cursor.row, 1);
  EXPECT_EQ(display().cursor.column, 1);
  // Uses pixel_at because get_pixel raises an error in text mode.
  EXPECT_EQ(pixel_at(display(), 10, 10), 9) << "the last graphics screen is kept";
}

TEST_F(GraphicsScreenTest, SwitchToGraphicsResetsScreenColoursCursorAndLastPoint) {
  set_pixel(display(), 100, 50, 12);
  // The detour through text mode is needed, since asking for mode 7 while already in it does
  // nothing. The pixel drawn above survives in text mode, so it is the return to graphics that
  // must blank it.
  set_screen_mode(display(), 0);
  set_text_colour(display(), 3);
  locate(display(), 5, 6);
  set_screen_mode(display(), 7);
  EXPECT_EQ(display().mode, 7);
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      ASSERT_EQ(pixel_at(display(), x, y), 0) << x << ", " << y;
  }
  EXPECT_EQ(display().last_point.x, 160);
  EXPECT_EQ(display().last_point.y, 100);
  EXPECT_EQ(display().cursor.row, 1);
  EXPECT_EQ(display().cursor.column, 1);
  // White text on black, and clearing paints black.
  print_inline(display(), "A");
  // Compares all 64 pixels of the cell, so both the ink of 15 and the paper of 0 are checked; the
  // colour 3 set in text mode must not carry over.
  EXPECT_EQ(cell(1, 1), glyph_cell('A', 15));
  EXPECT_EQ(display().clear_foreground, 0);
  EXPECT_EQ(display().clear_background, 0);
}

// Builds its own display, because the fixture switches to mode 7 during set-up and that switch
// would fail here.
TEST(GraphicsScreenStart, StartsInTextModeAndFailsWhenNoGraphicsScreenCanBeHad) {
  HeadlessHost host;
  host.set_graphics_available(false);
  Display display(host, host);
  EXPECT_EQ(display.mode, 0);
  EXPECT_EQ(display.characters.columns, 80);
  EXPECT_EQ(testing::run_error_of([&] { set_screen_mode(display, 7); }),
            ErrorCode::illegal_function_call);
  // The refused switch must leave the old mode in force rather than a half-changed display.
  EXPECT_EQ(display.mode, 0) << "the text screen stays as it was";
}

// A screen that counts how often the display hands it control while drawing.
class CountingHost : public HeadlessHost {
 public:
  HostStatus drawing_progress(const ScreenView&, KeyQueue&) override {
    // Counts before comparing, so stop_at names the call that asks for the end, the first being 1.
    // Its default of -1 is never reached by a count that rises from 0.
    ++calls;
    return calls == stop_at ? HostStatus::end_requested : HostStatus::running;
  }
  int calls = 0;
  int stop_at = -1;
};

TEST(GraphicsScreenProgress, HandsControlToTheHostEveryIntervalAndEndsWhenAsked) {
  CountingHost host;
  Display display(host, host);
  set_screen_mode(display, 7);
  for (std::uint32_t i = 0; i < 10 * Display::progress_interval; ++i) {
    // The remainder keeps x between 0 and 319, so the points stay on the screen however long the
    // interval is.
    set_pixel(display, i % 320, 0, 1);
  }
  EXPECT_EQ(host.calls, 10);
  // Ten full intervals have just passed, so the next interval brings the eleventh call.
  host.stop_at = 11;
  EXPECT_EQ(testing::run_end_of([&] {
              // Reads pixels where the first loop drew them, which shows that reading counts
              // towards the interval as well.
              for (std::uint32_t i = 0; i < Display::progress_interval; ++i)
                get_pixel(display, 0, 0);
            }),
            EndReason::end_requested)
      << "a closed window ends the run";
}

}  // namespace
}  // namespace rdot
