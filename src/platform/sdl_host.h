// The window host: shows the display in an SDL2 window and takes the keyboard from it.
//
// The window opens at open_graphics_screen (the switch to mode 7) and lives until the host is
// destroyed, showing whatever mode is in effect: the 320 x 200 picture (or the character screen
// after the switch back to mode 0) at 4:3, scaled nearest-neighbour and letterboxed in black, in a
// resizable window. A frame is drawn only when the display's frame_version moved or the window
// needs it (exposed, resized, full screen toggled). The picture is scaled once into a texture of
// the letterbox's size, and a frame scales and copies only the rows that changed since the last.
// While the program draws, the host paces the pixel operations so that the growth of the picture
// can be watched, and presents at most once per frame interval; pacing never changes what is drawn.
// The pace starts slow after every key wait and doubles every quarter second up to its top rate, so
// the 1,280-pixel tile preview grows column by column over a dozen frames while the 110,000
// operations of the build take about three seconds.
//
// Keys come from key_translation; Alt+Enter and PrtSc are taken here and never reach the queue.
// The host never ends the process: a closed window, or the end request it is given (rdot_gen gives
// RunGuard's, set by SIGTERM and SIGHUP), comes back as HostStatus::end_requested. SDL installs
// no signal handlers of its own.
// Between calls it keeps only its own copy of the picture it last showed (for expose and resize);
// what it draws or saves comes from the view the current call hands over. The clock and the
// standard streams are not its business (PosixSystem).
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "display/palette.h"
#include "display/screen_backend.h"
#include "platform/key_translation.h"

namespace rdot {

struct SdlHostOptions {
  // Top rate of pixel operations per second while drawing; 0 draws at full speed.
  double pixel_operations_per_second = 40000.0;
  // Rate right after a key wait, and the time in which the rate doubles towards the top one.
  double starting_pixel_operations_per_second = 6400.0;
  std::chrono::milliseconds rate_doubling_time{250};
  // Shortest time between two frames while drawing.
  std::chrono::microseconds frame_interval{16667};
  // Longest single wait for input, so that a signal's request is noticed promptly.
  int wait_timeout_ms = 100;
  // Asked at every call: true ends the run as a closed window does. Null: only the window can.
  bool (*end_requested)() = nullptr;
};

class SdlHost final : public ScreenBackend {
 public:
  explicit SdlHost(SdlHostOptions options = {});
  ~SdlHost() override;
  SdlHost(const SdlHost&) = delete;
  SdlHost& operator=(const SdlHost&) = delete;

  // Opens the window, hidden until its renderer exists. False when there is no real display:
  // neither DISPLAY nor WAYLAND_DISPLAY is set and SDL_VIDEODRIVER asks for no driver (SDL's video
  // is then not started at all), SDL fails to start, or it fell back to its offscreen or dummy
  // driver without SDL_VIDEODRIVER asking for one. Opening again while the window exists succeeds
  // at once.
  bool open_graphics_screen() override;
  void present(const ScreenView& view) override;
  HostStatus drawing_progress(const ScreenView& view, KeyQueue& keys) override;
  HostStatus collect_input(const ScreenView& view, KeyQueue& keys) override;
  HostStatus wait_for_input(const ScreenView& view, KeyQueue& keys) override;
  // While a redirected read waits: the X connection's descriptor and the window's timeout once the
  // window is open (every 10 ms where the descriptor is unknown), nothing before.
  InputWake input_wake() const override;

  // The window, for tests that look at it; null before open_graphics_screen.
  SDL_Window* window() const { return window_; }
  // The window's title as it stands (it reports where a screenshot went).
  std::string title() const;
  // The name of the renderer in use ("software", "opengl", ...); empty before the window opens.
  std::string renderer_name() const;

 private:
  void handle_event(const SDL_Event& event, const ScreenView& view, KeyQueue& keys);
  void handle_action(HostAction action, const ScreenView& view);
  // Draws the view when its picture changed since the last frame, or when forced.
  void draw(const ScreenView& view, bool force);
  // Shows the last uploaded picture again (expose, resize).
  void redraw();
  // Scales source rows first to end - 1 of the shown picture into the texture and presents; with
  // `whole` the entire window is drawn, else only those rows are copied to it.
  void show(int first, int end, bool whole);
  void save_screenshot(const ScreenView& view);
  HostStatus pump(const ScreenView& view, KeyQueue& keys);
  // The descriptor the window's events arrive on (the X connection), or -1 when unknown.
  int window_events_descriptor() const;
  HostStatus status() const;

  SdlHostOptions options_;
  bool sdl_started_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  KeyboardState keyboard_;
  bool window_closed_ = false;
  bool needs_redraw_ = false;
  bool drawn_ = false;
  std::uint64_t drawn_version_ = 0;
  int drawn_mode_ = -1;
  ImageSize drawn_size_{0, 0};
  ScreenIndices indices_{};
  ScreenIndices shown_{};  // the picture as the window shows it
  // The size of the texture that holds the picture scaled to the letterbox area.
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  int scaled_source_width_ = 0;
  std::vector<int> source_column_;  // the source column each output column shows
  bool keeps_output_ = false;       // the renderer's output survives a present
  int events_descriptor_ = -1;      // window_events_descriptor(), found once the window opens
  std::chrono::steady_clock::time_point last_frame_{};
  std::chrono::steady_clock::time_point pace_deadline_{};
  std::chrono::steady_clock::time_point pace_start_{};
  bool pacing_ = false;
};

}  // namespace rdot
