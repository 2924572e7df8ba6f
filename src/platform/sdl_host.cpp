#include "platform/sdl_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "base/error.h"
#include "display/letterbox.h"
#include "platform/screen_png.h"

namespace rdot {
namespace {

constexpr const char* window_title = "rdot_gen";

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool asked_for_video_driver() {
  return set_in_environment("SDL_VIDEODRIVER");
}

// A name in the current directory that no file has yet: rdot_gen-YYYYMMDD-HHMMSS.png, with -2,
// -3 ... added when several screenshots fall into one second.
std::string free_screenshot_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("rdot_gen-") + stamp;
  std::string name = base + ".png";
  std::error_code error;
  for (int n = 2; std::filesystem::exists(name, error) && n < 1000; ++n) {
    name = base + "-" + std::to_string(n) + ".png";
  }
  return name;
}

XErrorHandler previous_x_error_handler = nullptr;

// SDL wakes its event wait by sending an event to the window over a second X connection; one still
// on its way when the window is destroyed comes back as BadWindow when SDL_Quit closes that
// connection, and Xlib's default handler would end the process with status 1. Such an error about
// a window that is gone is harmless. SDL passes the errors it does not handle itself to the
// handler it found at SDL_Init, and puts that one back at SDL_Quit, so this is installed before.
int ignore_errors_about_gone_windows(::Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

}  // namespace

SdlHost::SdlHost(SdlHostOptions options) : options_(options) {}

SdlHost::~SdlHost() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (sdl_started_) SDL_Quit();
}

bool SdlHost::open_graphics_screen() {
  if (window_ != nullptr) return true;
  // Signals are not the host's (rdot_gen's RunGuard owns them); SDL must not turn SIGINT into a
  // quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // With no display named at all there is nothing to open; starting SDL's video would only probe
  // (its Wayland probe writes a line on standard error) and fall back to a driver that shows
  // nothing.
  if (!asked_for_video_driver() && !set_in_environment("DISPLAY") &&
      !set_in_environment("WAYLAND_DISPLAY")) {
    return false;
  }
  if (!sdl_started_) {
    if (previous_x_error_handler == nullptr) {
      previous_x_error_handler = XSetErrorHandler(ignore_errors_about_gone_windows);
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    sdl_started_ = true;
  }
  // Without a display SDL quietly picks a driver that shows nothing; only a user who asked for
  // such a driver gets one.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!asked_for_video_driver() && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_Quit();
    sdl_started_ = false;
    return false;
  }

  // Three times 320 x 240 where the desktop has room, less on a small one.
  int scale = 3;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    scale = std::clamp(std::min(desktop.w * 9 / 10 / 320, desktop.h * 9 / 10 / 240), 1, 3);
  }
  // Hidden until the renderer exists: some renderers replace the first X window.
  window_ = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             320 * scale, 240 * scale,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) return false;
  SDL_SetWindowMinimumSize(window_, 160, 120);

  // The software renderer drawing straight into the X window (shared memory), not through a GL
  // texture: measured under Xvfb it holds 14 MB instead of about 108 MB and costs a fifth of the
  // CPU while drawing. SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION in the environment win.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  // The software renderer draws into the window's own surface, which keeps what it shows from one
  // present to the next; others may hand out a fresh back buffer each time.
  keeps_output_ = renderer_name() == "software";
  // The connection, and so its descriptor, lives as long as SDL's video.
  events_descriptor_ = window_events_descriptor();
  SDL_ShowWindow(window_);
  SDL_StartTextInput();
  drawn_ = false;
  needs_redraw_ = true;
  return true;
}

void SdlHost::present(const ScreenView& view) {
  draw(view, false);
}

HostStatus SdlHost::drawing_progress(const ScreenView& view, KeyQueue& keys) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  if (options_.pixel_operations_per_second > 0) {
    if (!pacing_) pace_start_ = pace_deadline_ = now;
    // After a pause (a slow frame) the pace goes on from now instead of catching up.
    if (now - pace_deadline_ > milliseconds(100)) pace_deadline_ = now;
    pacing_ = true;
    const double doublings =
        duration<double>(now - pace_start_) / duration<double>(options_.rate_doubling_time);
    const double rate = std::min(
        options_.pixel_operations_per_second,
        options_.starting_pixel_operations_per_second * std::exp2(std::min(doublings, 30.0)));
    pace_deadline_ +=
        duration_cast<steady_clock::duration>(duration<double>(Display::progress_interval / rate));
    if (pace_deadline_ > now) {
      std::this_thread::sleep_until(pace_deadline_);
      now = steady_clock::now();
    }
  }
  if (now - last_frame_ >= options_.frame_interval) draw(view, false);
  return pump(view, keys);
}

InputWake SdlHost::input_wake() const {
  if (window_ == nullptr) return {};
  // Where the window's descriptor is unknown, its events are looked at every 10 ms instead.
  return {events_descriptor_, events_descriptor_ >= 0 ? options_.wait_timeout_ms : 10};
}

int SdlHost::window_events_descriptor() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window_ == nullptr || SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) return -1;
  if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
  return -1;
}

HostStatus SdlHost::collect_input(const ScreenView& view, KeyQueue& keys) {
  return pump(view, keys);
}

HostStatus SdlHost::wait_for_input(const ScreenView& view, KeyQueue& keys) {
  pacing_ = false;
  draw(view, false);
  if (pump(view, keys) == HostStatus::end_requested || !keys.empty()) return status();
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, options_.wait_timeout_ms) == 1) handle_event(event, view, keys);
  return pump(view, keys);
}

std::string SdlHost::title() const {
  return window_ != nullptr ? SDL_GetWindowTitle(window_) : std::string();
}

std::string SdlHost::renderer_name() const {
  SDL_RendererInfo info;
  if (renderer_ == nullptr || SDL_GetRendererInfo(renderer_, &info) != 0) return {};
  return info.name;
}

HostStatus SdlHost::pump(const ScreenView& view, KeyQueue& keys) {
  SDL_Event event;
  while (SDL_PollEvent(&event) == 1)
    handle_event(event, view, keys);
  if (needs_redraw_) redraw();
  return status();
}

HostStatus SdlHost::status() const {
  const bool asked_to_end = options_.end_requested != nullptr && options_.end_requested();
  return window_closed_ || asked_to_end ? HostStatus::end_requested : HostStatus::running;
}

void SdlHost::handle_event(const SDL_Event& event, const ScreenView& view, KeyQueue& keys) {
  switch (event.type) {
    case SDL_QUIT:
      window_closed_ = true;
      return;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          window_closed_ = true;
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
          needs_redraw_ = true;
          break;
        default:
          break;
      }
      return;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // The texture's content may be gone: upload the picture again.
      drawn_ = false;
      needs_redraw_ = true;
      draw(view, true);
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT: {
      const KeyTranslation translation = translate_key_event(event, keyboard_);
      for (const KeyPair key : translation.keys)
        keys.push(key);
      // A held PrtSc or Alt+Enter acts once: its repeats would write a file or toggle full
      // screen many times a second.
      if (event.type != SDL_KEYDOWN || event.key.repeat == 0)
        handle_action(translation.action, view);
      return;
    }
    default:
      return;
  }
}

void SdlHost::handle_action(HostAction action, const ScreenView& view) {
  switch (action) {
    case HostAction::none:
      return;
    case HostAction::toggle_full_screen: {
      const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
      SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      needs_redraw_ = true;
      return;
    }
    case HostAction::save_screenshot:
      save_screenshot(view);
      return;
  }
}

void SdlHost::save_screenshot(const ScreenView& view) {
  ScreenIndices shot;
  const ImageSize size = render_screen_indices(view, shot);
  const std::string name = free_screenshot_name();
  std::string title = window_title;
  try {
    // Whole blocks at 4:3, so that any viewer shows the screen as the window does.
    write_png(name, std::span<const std::uint8_t>(shot.data(), size.width * size.height),
              size.width, size.height, four_by_three_blocks(size.width, size.height),
              /*no_overwrite=*/true);
    std::error_code error;
    const auto where = std::filesystem::absolute(name, error);
    title += " - screenshot saved to " + (error ? name : where.string());
  } catch (const Error& failure) {
    title += " - screenshot not saved: " + std::string(failure.what());
  }
  SDL_SetWindowTitle(window_, title.c_str());
}

void SdlHost::draw(const ScreenView& view, bool force) {
  if (renderer_ == nullptr) return;
  if (!force && drawn_ && view.frame_version == drawn_version_ && view.mode == drawn_mode_) {
    if (needs_redraw_) redraw();
    return;
  }
  const ImageSize size = render_screen_indices(view, indices_);
  drawn_version_ = view.frame_version;
  drawn_mode_ = view.mode;
  // Only the rows that changed since the last frame are scaled and shown again.
  int first = 0, end = size.height;
  if (drawn_ && !force && size.width == drawn_size_.width && size.height == drawn_size_.height) {
    const auto row = [&](const ScreenIndices& image, int r) {
      return image.data() + r * size.width;
    };
    while (first < end && std::memcmp(row(indices_, first), row(shown_, first), size.width) == 0)
      ++first;
    while (end > first &&
           std::memcmp(row(indices_, end - 1), row(shown_, end - 1), size.width) == 0)
      --end;
    if (first == end) {
      if (needs_redraw_) redraw();
      return;
    }
  }
  std::memcpy(shown_.data() + first * size.width, indices_.data() + first * size.width,
              static_cast<std::size_t>(end - first) * size.width);
  const bool reshaped =
      !drawn_ || size.width != drawn_size_.width || size.height != drawn_size_.height;
  drawn_size_ = size;
  drawn_ = true;
  show(first, end, reshaped || force);
}

void SdlHost::redraw() {
  show(0, 0, true);
}

void SdlHost::show(int first, int end, bool whole) {
  needs_redraw_ = false;
  if (renderer_ == nullptr) return;
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const PictureArea area = letterbox(width, height);
  if (drawn_ && area.width > 0 && area.height > 0) {
    // The picture is scaled once, into a texture of the area's size, and then copied 1:1.
    if (texture_ == nullptr || area.width != scaled_width_ || area.height != scaled_height_ ||
        drawn_size_.width != scaled_source_width_) {
      if (texture_ == nullptr || area.width != scaled_width_ || area.height != scaled_height_) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, area.width, area.height);
        scaled_width_ = area.width;
        scaled_height_ = area.height;
      }
      // Output column x shows the source column under its centre.
      scaled_source_width_ = drawn_size_.width;
      source_column_.resize(static_cast<std::size_t>(area.width));
      for (int x = 0; x < area.width; ++x)
        source_column_[x] = static_cast<int>((2 * std::int64_t{x} + 1) * drawn_size_.width /
                                             (2 * std::int64_t{area.width}));
      first = 0;
      end = drawn_size_.height;
      whole = true;
    }
    if (texture_ == nullptr) return;
    // Output rows top to bottom - 1 are those whose centres lie on source rows first to end - 1.
    const auto first_output_row = [&](int source_row) {
      return static_cast<int>(
          (2 * std::int64_t{source_row} * area.height + drawn_size_.height - 1) /
          (2 * std::int64_t{drawn_size_.height}));
    };
    const int top = first_output_row(first), bottom = first_output_row(end);
    std::array<std::uint32_t, 16> colours;
    for (int i = 0; i < 16; ++i)
      colours[i] = argb_of(static_cast<std::uint8_t>(i));
    // The rows are scaled straight into the texture's memory, every pixel of them written.
    const SDL_Rect rows{0, top, area.width, bottom - top};
    void* pixels = nullptr;
    int pitch = 0;
    if (bottom > top && SDL_LockTexture(texture_, &rows, &pixels, &pitch) == 0) {
      int previous_source = -1;
      for (int y = top; y < bottom; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                     static_cast<std::ptrdiff_t>(y - top) * pitch);
        const int source = static_cast<int>((2 * std::int64_t{y} + 1) * drawn_size_.height /
                                            (2 * std::int64_t{area.height}));
        if (source == previous_source) {
          std::memcpy(out, reinterpret_cast<std::uint8_t*>(out) - pitch,
                      static_cast<std::size_t>(area.width) * 4);
          continue;
        }
        previous_source = source;
        const std::uint8_t* in = shown_.data() + source * drawn_size_.width;
        for (int x = 0; x < area.width; ++x)
          out[x] = colours[in[source_column_[x]] & 15];
      }
      SDL_UnlockTexture(texture_);
    }
    if (whole || !keeps_output_) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      const SDL_Rect target{area.left, area.top, area.width, area.height};
      SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    } else if (bottom > top) {
      const SDL_Rect source{0, top, area.width, bottom - top};
      const SDL_Rect target{area.left, area.top + top, area.width, bottom - top};
      SDL_RenderCopy(renderer_, texture_, &source, &target);
    }
  } else {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  SDL_RenderPresent(renderer_);
  last_frame_ = std::chrono::steady_clock::now();
}

}  // namespace rdot
