// The window of "rdot_stereogram view": shows whole pictures made at its own pixel size, 1:1, and
// reports keys, size changes, dropped files and the close request as events.
//
// ViewWindow is the narrow door the view's loop talks through; open_view_window gives the SDL2
// one (this header includes no SDL). The window never ends the process and draws nothing of its
// own: a frame is shown only when present is called, and again when the system asks (exposed),
// from the texture it was uploaded to. An idle window waits for events without using the processor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace rdot {

// Keys that type no text, or whose text is not what they mean here.
enum class WindowKey { none, escape, f1, f11, alt_return };

struct ViewWindowEvent {
  enum class Kind {
    key,           // text (what the key typed, layout and keypad applied) or key
    resized,       // the pixel size changed: make a new picture
    dropped_file,  // path
    quit,          // the window was closed, or the process was asked to end
  };
  Kind kind = Kind::key;
  std::string text;  // empty while Ctrl or Alt is held
  WindowKey key = WindowKey::none;
  bool repeat = false;  // a held key's repeat
  std::string path;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

class ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  // The drawable's size in pixels (more than the window's size on a HiDPI screen).
  virtual PixelSize pixel_size() const = 0;
  virtual void set_title(const std::string& title) = 0;
  // Shows width x height pixels 0xAARRGGBB at the top left, 1:1, black beyond them, and keeps
  // them (in the renderer's texture) for when the window must be drawn again; where the renderer
  // loses them, a resized event asks for the frame again. REQUIRES argb.size() == width x height.
  virtual void present(std::span<const std::uint32_t> argb, int width, int height) = 0;
  // The next event; waits for one. Redraws the last frame meanwhile when exposed.
  virtual ViewWindowEvent wait_event() = 0;
  // The next event if one is waiting.
  virtual std::optional<ViewWindowEvent> poll_event() = 0;
  virtual void toggle_full_screen() = 0;
};

// Opens the window at width x height window pixels (less on a smaller desktop). Throws Error with
// one line when it cannot, and when there is no display: neither DISPLAY nor WAYLAND_DISPLAY is
// set and SDL_VIDEODRIVER asks for nothing, or SDL ends up on a driver that shows nothing
// (offscreen, dummy) that nobody asked for.
std::unique_ptr<ViewWindow> open_view_window(const std::string& title, int width, int height);

}  // namespace rdot
