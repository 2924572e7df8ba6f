/*
 * Checks how printed text moves the cursor, paints character cells, scrolls the screen and reaches
 * redirected output. The cursor tests rest on a deferred wrap: filling a row leaves the cursor at
 * column 41, and the row advances only when something more is printed or tabbed. Tests on the
 * fixture draw on its display(), while the others build their own host and display and select mode
 * 7 first. Rows and columns count from 1, pixels from 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/run_error.h"
#include "display/glyphs.h"
#include "display/text_and_keyboard.h"
#include "display_fixture.h"

namespace rdot {
namespace {

using TextOutputTest = DisplayTest;

// A position counted from 1. Column 41 is a valid expected value, meaning a full row whose wrap is
// still pending, but locate does not accept it.
struct Cursor {
  int row, column;
};

void expect_cursor(const Display& display, Cursor expected, const std::string& what) {
  EXPECT_EQ(display.cursor.row, expected.row) << what;
  EXPECT_EQ(display.cursor.column, expected.column) << what;
}

TEST_F(TextOutputTest, CursorMovesAsPrintingAndTabbingRequire) {
  struct Case {
    std::string name;
    Cursor start;
    std::function<void(Display&)> action;
    Cursor end;
  };
  // Exactly one row of text. The lambdas below hold this string and the next by reference, so both
  // must outlive the cases.
  const std::string forty(40, 'x');
  const std::string ten(10, 'y');
  // Ten characters from column 35 would end at 44, so they move to a new row as a whole; from
  // column 31 they end at 40 and stay. Tab columns above 40 are reduced by multiples of 40, so
  // 32767 becomes 7 and 80 becomes 40, and those below 1 count as 1. A target left of the cursor
  // is taken on the next row.
  const Case cases[] = {
      {"title line",
       {1, 1},
       [](Display& d) { print_line(d, " Generator of random background "); },
       {2, 1}},
      {"empty line", {3, 1}, [](Display& d) { print_line(d, ""); }, {4, 1}},
      {"full row: one advance", {1, 1}, [&](Display& d) { print_line(d, forty); }, {2, 1}},
      {"deferred wrap", {1, 1}, [&](Display& d) { print_inline(d, forty); }, {1, 41}},
      {"empty at 41",
       {1, 1},
       [&](Display& d) {
         print_inline(d, forty);
         // An empty text must not carry out the pending wrap.
         print_inline(d, "");
       },
       {1, 41}},
      {"one char at 41",
       {1, 1},
       [&](Display& d) {
         print_inline(d, forty);
         // The pending wrap comes first: the character lands at row 2, column 1, and leaves the
         // cursor at column 2.
         print_inline(d, "z");
       },
       {2, 2}},
      {"line at 41",
       {1, 1},
       [&](Display& d) {
         print_inline(d, forty);
         // The line end and the pending wrap together advance one row, not two.
         print_line(d, "");
       },
       {2, 1}},
      {"no room: new row", {1, 35}, [&](Display& d) { print_inline(d, ten); }, {2, 11}},
      {"just fits", {1, 31}, [&](Display& d) { print_inline(d, ten); }, {1, 41}},
      {"long text", {1, 1}, [](Display& d) { print_inline(d, std::string(45, 'q')); }, {2, 6}},
      {"tab forward", {1, 1}, [](Display& d) { tab_to(d, 15); }, {1, 15}},
      {"tab in place", {1, 15}, [](Display& d) { tab_to(d, 15); }, {1, 15}},
      {"tab back: next row", {1, 20}, [](Display& d) { tab_to(d, 15); }, {2, 15}},
      {"tab 0 at 1", {1, 1}, [](Display& d) { tab_to(d, 0); }, {1, 1}},
      {"tab 1 at 5", {1, 5}, [](Display& d) { tab_to(d, 1); }, {2, 1}},
      {"tab 0 at 5", {1, 5}, [](Display& d) { tab_to(d, 0); }, {2, 1}},
      {"tab 41 is 1", {1, 5}, [](Display& d) { tab_to(d, 41); }, {2, 1}},
      {"tab 55 is 15", {1, 1}, [](Display& d) { tab_to(d, 55); }, {1, 15}},
      {"tab 40 is the last column", {1, 1}, [](Display& d) { tab_to(d, 40); }, {1, 40}},
      {"tab 80 is 40", {1, 1}, [](Display& d) { tab_to(d, 80); }, {1, 40}},
      {"tab 32767 is 7", {1, 1}, [](Display& d) { tab_to(d, 32767); }, {1, 7}},
      {"tab -32768 is 1", {1, 5}, [](Display& d) { tab_to(d, -32768); }, {2, 1}},
      {"tab at 41",
       {1, 1},
       [&](Display& d) {
         print_inline(d, forty);
         tab_to(d, 40);
       },
       {2, 40}},
      {"row 24 scrolls", {24, 1}, [](Display& d) { print_line(d, "A"); }, {24, 1}},
      {"row 25 scrolls", {25, 1}, [](Display& d) { print_line(d, "A"); }, {24, 1}},
  };
  for (const Case& c : cases) {
    // All cases share one display. Those starting at row 1, column 1 skip locate, so they also
    // rely on the clear to bring the cursor home.
    clear_screen(display());
    if (c.start.row != 1 || c.start.column != 1) {
      locate(display(), static_cast<std::int16_t>(c.start.row),
             static_cast<std::int16_t>(std::min(c.start.column, 40)));
    }
    c.action(display());
    expect_cursor(display(), c.end, c.name);
  }
}

TEST_F(TextOutputTest, CharactersReplaceTheirWholeCellInTheTextColour) {
  // Fills the first two character cells with another colour, so that any pixel the text fails to
  // repaint shows up.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x)
      set_pixel(display(), x, y, 12);
  }
  set_text_colour(display(), 10);
  print_inline(display(), "A ");
  EXPECT_EQ(cell(1, 1), glyph_cell('A', 10));
  EXPECT_TRUE(cell_blank(1, 2)) << "a space paints its whole cell with colour 0";
  EXPECT_EQ(display().text_foreground, 10);
}

// A text printed at once leaves the frame, its version and the cursor as its characters put one
// by one do, over a screen full of other pixels, whether or not it fits the rest of the row.
TEST(TextOutputWhole, PrintedTextMatchesItsCharactersPutOneByOne) {
  struct Case {
    int row, column;
    std::string text;
    std::int16_t colour;
  };
  std::string all_codes;
  // Codes 32 to 71 are 40 characters, which fill one row exactly and leave the wrap pending.
  for (int code = 32; code < 72; ++code)
    all_codes += static_cast<char>(code);
  // The second text has 10 characters and just fits from column 31. The third fills the last cell
  // of row 25, where the wrap must stay pending without a scroll.
  const Case cases[] = {
      {1, 1, all_codes, 15},
      {3, 31, "\xB1\xDB\xFF 0123 \x80", 10},
      {25, 40, "A", 12},
      {7, 1, std::string(45, 'q'), 9},   // wraps: the rest goes on the next row
      {24, 1, std::string(41, 'W'), 1},  // wraps from row 24: scrolls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HeadlessHost host;
    Display whole(host, host), single(host, host);
    for (Display* d : {&whole, &single}) {
      set_screen_mode(*d, 7);
      for (std::size_t i = 0; i < d->frame.size(); ++i)
        d->frame[i] = static_cast<std::uint8_t>(i * 7 % 13);
      locate(*d, static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));
      set_text_colour(*d, c.colour);
    }
    print_inline(whole, c.text);
    // The cast keeps codes above 127, such as 0xB1, from turning negative where char is signed.
    for (const char ch : c.text)
      put_char(single, static_cast<std::uint8_t>(ch));
    EXPECT_EQ(whole.frame, single.frame);
    EXPECT_EQ(whole.frame_version, single.frame_version);
    EXPECT_EQ(whole.cursor.row, single.cursor.row);
    EXPECT_EQ(whole.cursor.column, single.cursor.column);
  }
}

TEST_F(TextOutputTest, ScrollMovesTheViewportAndKeepsRowTwentyFive) {
  locate(display(), 2, 1);
  print_inline(display(), "B");
  locate(display(), 25, 1);
  print_line(display(), "Z");  // written on row 25, then rows 1 to 24 scroll
  EXPECT_EQ(cell(1, 1), glyph_cell('B', 15)) << "row 2 moved up to row 1";
  EXPECT_TRUE(cell_blank(2, 1));
  EXPECT_EQ(cell(25, 1), glyph_cell('Z', 15)) << "row 25 keeps its text";

  locate(display(), 24, 3);
  print_line(display(), "C");
  EXPECT_EQ(cell(23, 3), glyph_cell('C', 15));
  EXPECT_TRUE(cell_blank(24, 3)) << "row 24 is blanked";
  EXPECT_TRUE(cell_blank(1, 1)) << "row 1 scrolled away";
  EXPECT_EQ(cell(25, 1), glyph_cell('Z', 15));
}

// The viewport scrolls the frame buffer itself: what was plotted moves with the text around it.
TEST_F(TextOutputTest, ScrollingMovesPlottedPixelsWithTheirRows) {
  // A text row is 8 pixels high, so y 190 lies in row 24 (190 / 8 = 23, counted from 0). One
  // scroll moves it to 182, and y 10 to 2.
  set_pixel(display(), 3, 3, 9);     // text row 1: scrolls away
  set_pixel(display(), 5, 10, 10);   // text row 2: moves up to row 1
  set_pixel(display(), 7, 190, 11);  // text row 24: moves up to row 23
  set_pixel(display(), 9, 195, 12);  // text row 25: stays
  locate(display(), 24, 1);
  // An empty line on row 24 scrolls without painting a character, so the pixels checked below come
  // from the scroll alone.
  print_line(display(), "");
  EXPECT_EQ(pixel_at(display(), 3, 3), 0);
  EXPECT_EQ(pixel_at(display(), 5, 2), 10);
  EXPECT_EQ(pixel_at(display(), 5, 10), 0);
  EXPECT_EQ(pixel_at(display(), 7, 182), 11);
  EXPECT_EQ(pixel_at(display(), 7, 190), 0) << "row 24 is blanked";
  EXPECT_EQ(pixel_at(display(), 9, 195), 12);
}

TEST_F(TextOutputTest, LocateAndColourRejectValuesOutsideTheGrid) {
  // The largest row and the largest column are accepted. The second call also sets the position
  // that the failed calls must leave alone.
  locate(display(), 25, 1);
  locate(display(), 1, 40);
  // Pairs, not structured bindings: clang 14 cannot capture those in a lambda.
  for (const auto& place : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 41}, {-1, 5}}) {
    const int row = place.first;
    const int column = place.second;
    EXPECT_EQ(testing::run_error_of([&] {
                locate(display(), static_cast<std::int16_t>(row),
                       static_cast<std::int16_t>(column));
              }),
              ErrorCode::illegal_function_call);
  }
  expect_cursor(display(), {1, 40}, "a failed locate leaves the cursor");
  set_text_colour(display(), 10);
  EXPECT_EQ(testing::run_error_of([&] { set_text_colour(display(), 16); }),
            ErrorCode::illegal_function_call);
  EXPECT_EQ(testing::run_error_of([&] { set_text_colour(display(), -1); }),
            ErrorCode::illegal_function_call);
  EXPECT_EQ(display().text_foreground, 10);
}

TEST(TextOutputRedirected, PrintedTextGoesToStandardOutputWithCrLf) {
  HeadlessHost host;
  host.set_output_redirected(true);
  Display display(host, host);
  set_screen_mode(display, 7);
  print_line(display, " Title ");
  print_line(display, "");
  tab_to(display, 5);
  print_inline(display, "ab");
  tab_to(display, 3);  // behind the column: a new line first
  print_inline(display, "");
  print_line(display, "c");
  // From column 1, the tab to 5 writes four spaces, and "ab" then leaves the column at 7. The tab
  // to 3 lies behind that, so it writes a line end and two spaces. The empty text adds nothing.
  EXPECT_EQ(host.output(), " Title \r\n\r\n    ab\r\n  c\r\n");
  // Pixel rows 0 to 23 are the first three text rows, where the title and "ab" would appear if
  // they were drawn. The assertion stops at the first wrong pixel instead of listing thousands.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < screen_width; ++x)
      ASSERT_EQ(pixel_at(display, x, y), 0) << "nothing drawn";
  }
}

}  // namespace
}  // namespace rdot
