// The window host on SDL's dummy video driver: events pushed into SDL's queue as a window would
// deliver them, through the host into the key queue or the host's own actions.
#include "platform/sdl_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/graphics_screen.h"
#include "display/letterbox.h"
#include "display/text_and_keyboard.h"
#include "images.h"
#include "platform/headless_host.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

void push_key(SDL_Scancode key, std::uint16_t mod, const char* text = nullptr) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = key;
  event.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  if (text != nullptr) {
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    typed.text.type = SDL_TEXTINPUT;
    std::strncpy(typed.text.text, text, sizeof typed.text.text - 1);
    ASSERT_EQ(SDL_PushEvent(&typed), 1) << SDL_GetError();
  }
  event.type = SDL_KEYUP;
  event.key.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A key held down: its press, then repeats as the window system sends them, then its release.
void hold_key(SDL_Scancode key, std::uint16_t mod, int repeats) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = key;
  event.key.keysym.mod = mod;
  for (int i = 0; i <= repeats; ++i) {
    event.key.repeat = i > 0;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  event.type = SDL_KEYUP;
  event.key.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  event.key.repeat = 0;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

class SdlHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // asked for, so the host accepts it
    set_screen_mode(display_, 7);
    ASSERT_NE(host_.window(), nullptr);
  }
  void TearDown() override { unsetenv("SDL_VIDEODRIVER"); }

  SdlHost host_;
  MemorySystem system_;
  Display display_{host_, system_};
};

TEST_F(SdlHostTest, OpensWithTheSoftwareRendererOnceAndKeepsItsWindow) {
  EXPECT_EQ(host_.renderer_name(), "software");
  SDL_Window* const first = host_.window();
  EXPECT_TRUE(host_.open_graphics_screen());
  EXPECT_EQ(host_.window(), first);
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(first, &width, &height);
  EXPECT_EQ(width * 3, height * 4) << width << " x " << height;
}

// What the window shows, read from the software renderer's window surface.
testing::RgbImage window_image(SDL_Window* window) {
  SDL_Surface* shown =
      SDL_ConvertSurfaceFormat(SDL_GetWindowSurface(window), SDL_PIXELFORMAT_RGB24, 0);
  testing::RgbImage image;
  if (shown == nullptr) return image;
  image.width = shown->w;
  image.height = shown->h;
  for (int y = 0; y < shown->h; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(shown->pixels) + y * shown->pitch;
    image.rgb.insert(image.rgb.end(), row, row + 3 * shown->w);
  }
  SDL_FreeSurface(shown);
  return image;
}

std::vector<int> frame_indices(const Display& display) {
  return std::vector<int>(display.frame.begin(), display.frame.end());
}

// Frames after the first bring only their changed rows to the window; it must still show every
// pixel of the frame as it stands, with black bars, also after the window changed size.
TEST_F(SdlHostTest, PresentsOfChangedRowsShowTheWholeFrame) {
  SDL_SetWindowSize(host_.window(), 500, 300);  // wider than 4:3: bars left and right
  for (int i = 0; i < 64000; ++i)
    display_.frame[i] = static_cast<std::uint8_t>(i % 7 + i / 320 % 5);
  ++display_.frame_version;
  host_.present(view_of(display_));
  const struct {
    int first_row, rows;
    std::uint8_t colour;
  } changes[] = {{0, 1, 12}, {100, 3, 15}, {199, 1, 9}, {37, 60, 10}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first_row);
    for (int y = change.first_row; y < change.first_row + change.rows; ++y) {
      for (int x = y % 3; x < screen_width; x += 3)
        display_.frame[y * screen_width + x] = change.colour;
    }
    ++display_.frame_version;
    host_.present(view_of(display_));
    const testing::RgbImage image = window_image(host_.window());
    ASSERT_EQ(image.width, 500);
    EXPECT_EQ(testing::screen_indices_in_window(image), frame_indices(display_));
    const PictureArea area = letterbox(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
      for (const int x : {0, area.left - 1, area.left + area.width, image.width - 1}) {
        const std::uint8_t* pixel = &image.rgb[(y * image.width + x) * 3];
        ASSERT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << "bar pixel (" << x << ", " << y << ")";
      }
    }
  }
  SDL_SetWindowSize(host_.window(), 400, 420);  // taller: bars above and below
  SDL_Event resized{};
  resized.type = SDL_WINDOWEVENT;
  resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  ASSERT_EQ(SDL_PushEvent(&resized), 1);
  host_.collect_input(view_of(display_), display_.keys);
  EXPECT_EQ(testing::screen_indices_in_window(window_image(host_.window())),
            frame_indices(display_));
}

TEST_F(SdlHostTest, KeysReachTheQueueInOrderAndHostKeysDoNot) {
  push_key(SDL_SCANCODE_A, KMOD_NONE, "a");
  push_key(SDL_SCANCODE_RETURN, KMOD_LALT);  // full screen: the host's
  push_key(SDL_SCANCODE_F1, KMOD_NONE);
  push_key(SDL_SCANCODE_C, KMOD_LCTRL);
  push_key(SDL_SCANCODE_X, KMOD_LALT, "x");
  push_key(SDL_SCANCODE_UP, KMOD_NONE);
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::running);
  const std::vector<std::string> expected = {"a", std::string{'\0', 0x3B}, "\x03",
                                             std::string{'\0', 0x2D}, std::string{'\0', 0x48}};
  std::vector<std::string> strings;
  while (!display_.keys.empty())
    strings.push_back(poll_key(display_));
  EXPECT_EQ(strings, expected);
}

TEST_F(SdlHostTest, AKeyWaitReturnsWithTheKeyThatCame) {
  push_key(SDL_SCANCODE_SPACE, KMOD_NONE, " ");
  EXPECT_EQ(host_.wait_for_input(view_of(display_), display_.keys), HostStatus::running);
  ASSERT_EQ(display_.keys.size(), 1u);
  EXPECT_EQ(display_.keys.pop(), (KeyPair{' ', 0x39}));
}

TEST_F(SdlHostTest, ClosingTheWindowRequestsTheEndFromThenOn) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(host_.wait_for_input(view_of(display_), display_.keys), HostStatus::end_requested);
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::end_requested);
  EXPECT_EQ(host_.drawing_progress(view_of(display_), display_.keys), HostStatus::end_requested);
}

// The end request the host is given (a signal's, in rdot_gen) ends every call once it is true.
std::atomic<bool> outside_end_request{false};

TEST(SdlHostEndRequest, AnEndRequestFromOutsideEndsEveryCallOnceItIsTrue) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  SdlHostOptions options;
  options.pixel_operations_per_second = 0;
  options.end_requested = [] { return outside_end_request.load(); };
  SdlHost host(options);
  MemorySystem system;
  Display display(host, system);
  set_screen_mode(display, 7);
  ASSERT_NE(host.window(), nullptr);
  outside_end_request = false;
  EXPECT_EQ(host.collect_input(view_of(display), display.keys), HostStatus::running);
  EXPECT_EQ(host.drawing_progress(view_of(display), display.keys), HostStatus::running);
  outside_end_request = true;
  EXPECT_EQ(host.wait_for_input(view_of(display), display.keys), HostStatus::end_requested);
  EXPECT_EQ(host.collect_input(view_of(display), display.keys), HostStatus::end_requested);
  EXPECT_EQ(host.drawing_progress(view_of(display), display.keys), HostStatus::end_requested);
  outside_end_request = false;
  unsetenv("SDL_VIDEODRIVER");
}

TEST_F(SdlHostTest, PrtScSavesTheScreenWithoutOverwritingAndSaysWhere) {
  namespace fs = std::filesystem;
  const fs::path old_directory = fs::current_path();
  const testing::ScratchDirectory scratch;
  const fs::path& directory = scratch.path();
  fs::current_path(directory);

  {
    // A screen shown earlier and gone before the key comes: what is saved is the view handed over
    // with the call that takes the key, never a screen the host was shown before.
    Display earlier(host_, system_);
    set_screen_mode(earlier, 7);
    set_pixel(earlier, 5, 5, 4);
    host_.present(view_of(earlier));
  }
  set_pixel(display_, 0, 0, 12);
  set_pixel(display_, 319, 199, 9);
  // Held with key repeat, it still saves once per press.
  hold_key(SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, 5);
  hold_key(SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, 0);
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::running);
  EXPECT_TRUE(display_.keys.empty());
  const std::string title = host_.title();

  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(directory))
    shots.push_back(entry.path());
  fs::current_path(old_directory);
  ASSERT_EQ(shots.size(), 2u) << "two presses, two files";
  for (const fs::path& shot : shots) {
    EXPECT_EQ(shot.filename().string().rfind("rdot_gen-", 0), 0u) << shot;
    EXPECT_EQ(shot.extension(), ".png");
    const testing::PngImage png = testing::read_png(shot);
    ASSERT_EQ(png.error, "");
    // The screen at 4:3 in whole blocks: each pixel 5 x 6.
    ASSERT_EQ(png.width, 1600);
    ASSERT_EQ(png.height, 1200);
    ASSERT_EQ(png.indices.size(), 1600u * 1200u);
    int wrong = 0;
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x)
        wrong += png.indices[static_cast<std::size_t>(y) * png.width + x] !=
                 display_.frame[(y / 6) * 320 + x / 5];
    }
    EXPECT_EQ(wrong, 0) << shot;
  }
  EXPECT_NE(title.find("saved to " + directory.string() + "/rdot_gen-"), std::string::npos)
      << title;
}

TEST_F(SdlHostTest, AltEnterHeldTogglesFullScreenOnce) {
  const auto full_screen = [this] {
    return (SDL_GetWindowFlags(host_.window()) & SDL_WINDOW_FULLSCREEN) != 0;
  };
  ASSERT_FALSE(full_screen());
  hold_key(SDL_SCANCODE_RETURN, KMOD_LALT, 3);  // four toggles if the repeats counted
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::running);
  EXPECT_TRUE(full_screen());
  hold_key(SDL_SCANCODE_RETURN, KMOD_LALT, 2);
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::running);
  EXPECT_FALSE(full_screen());
  EXPECT_TRUE(display_.keys.empty());
}

TEST_F(SdlHostTest, FailedScreenshotIsReportedInTheTitleAndTheRunGoesOn) {
  namespace fs = std::filesystem;
  const fs::path old_directory = fs::current_path();
  const testing::ScratchDirectory scratch;
  const fs::path directory = scratch.path() / "gone";
  fs::create_directories(directory);
  fs::current_path(directory);
  fs::remove(directory);  // the current directory is gone: nothing can be written there
  push_key(SDL_SCANCODE_PRINTSCREEN, KMOD_NONE);
  push_key(SDL_SCANCODE_B, KMOD_NONE, "b");
  EXPECT_EQ(host_.collect_input(view_of(display_), display_.keys), HostStatus::running);
  fs::current_path(old_directory);
  EXPECT_NE(host_.title().find("screenshot not saved: "), std::string::npos) << host_.title();
  EXPECT_EQ(display_.keys.size(), 1u);
}

TEST(SdlHostNoDisplay, FallbackDriversAreRefusedUnlessAskedFor) {
  // With no display SDL would quietly fall back to its offscreen driver; the host refuses it.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  {
    SdlHost host;
    EXPECT_FALSE(host.open_graphics_screen());
    EXPECT_EQ(host.window(), nullptr);
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  {
    SdlHost host;
    EXPECT_TRUE(host.open_graphics_screen()) << SDL_GetError();
  }
  unsetenv("SDL_VIDEODRIVER");
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace rdot
