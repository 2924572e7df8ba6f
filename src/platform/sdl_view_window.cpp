// The SDL2 window of "rdot_stereogram view" (see view_window.h).
#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "platform/view_window.h"

namespace rdot {
namespace {

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

ViewWindowEvent event_of(ViewWindowEvent::Kind kind) {
  ViewWindowEvent event;
  event.kind = kind;
  return event;
}

XErrorHandler previous_x_error_handler = nullptr;

// An event SDL sent to wake its own wait, still on its way when the window is destroyed, comes
// back as BadWindow at SDL_Quit; Xlib's default handler would end the process with status 1.
int ignore_errors_about_gone_windows(::Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

class SdlViewWindow final : public ViewWindow {
 public:
  SdlViewWindow() = default;
  ~SdlViewWindow() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  SdlViewWindow(const SdlViewWindow&) = delete;
  SdlViewWindow& operator=(const SdlViewWindow&) = delete;

  // Throws Error when the window cannot be made.
  void open(const std::string& title, int width, int height) {
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      width = std::min(width, std::max(160, desktop.w * 9 / 10));
      height = std::min(height, std::max(120, desktop.h * 9 / 10));
    }
    // Hidden until the renderer exists: some renderers replace the first X window.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) throw Error(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window_, 64, 64);
    // The software renderer into the window's shared-memory image, as rdot_gen's window does:
    // under Xvfb a fraction of the memory and processor time of the GL one.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr)
      throw Error(std::string("cannot draw in a window: ") + SDL_GetError());
    SDL_ShowWindow(window_);
    SDL_StartTextInput();
  }

  PixelSize pixel_size() const override {
    PixelSize size;
    if (SDL_GetRendererOutputSize(renderer_, &size.width, &size.height) != 0) return {};
    return size;
  }

  void set_title(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }

  void present(std::span<const std::uint32_t> argb, int width, int height) override {
    if (texture_ == nullptr || texture_width_ != width || texture_height_ != height) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   width, height);
      texture_width_ = width;
      texture_height_ = height;
    }
    if (texture_ != nullptr) SDL_UpdateTexture(texture_, nullptr, argb.data(), width * 4);
    show();
  }

  ViewWindowEvent wait_event() override {
    for (;;) {
      SDL_Event event;
      if (SDL_WaitEvent(&event) != 1) return event_of(ViewWindowEvent::Kind::quit);
      if (auto translated = translate(event)) return *translated;
    }
  }

  std::optional<ViewWindowEvent> poll_event() override {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
      if (auto translated = translate(event)) return translated;
    }
    return std::nullopt;
  }

  void toggle_full_screen() override {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

 private:
  // Draws the frame the texture holds 1:1 at the top left, black around it.
  void show() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ != nullptr) {
      const SDL_Rect target{0, 0, texture_width_, texture_height_};
      SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    }
    SDL_RenderPresent(renderer_);
  }

  std::optional<ViewWindowEvent> translate(const SDL_Event& event) {
    using Kind = ViewWindowEvent::Kind;
    switch (event.type) {
      case SDL_QUIT:
        return event_of(Kind::quit);
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            return event_of(Kind::quit);
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            return event_of(Kind::resized);
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_RESTORED:
            show();
            return std::nullopt;
          default:
            return std::nullopt;
        }
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The texture's pixels may be gone: the frame is asked for again.
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        return event_of(Kind::resized);
      case SDL_DROPFILE: {
        ViewWindowEvent dropped = event_of(Kind::dropped_file);
        if (event.drop.file != nullptr) {
          dropped.path = event.drop.file;
          SDL_free(event.drop.file);
        }
        return dropped;
      }
      case SDL_KEYDOWN: {
        last_key_repeated_ = event.key.repeat != 0;
        ViewWindowEvent key = event_of(Kind::key);
        key.repeat = last_key_repeated_;
        const SDL_Keycode sym = event.key.keysym.sym;
        const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
        if (sym == SDLK_ESCAPE)
          key.key = WindowKey::escape;
        else if (sym == SDLK_F1)
          key.key = WindowKey::f1;
        else if (sym == SDLK_F11)
          key.key = WindowKey::f11;
        else if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && alt)
          key.key = WindowKey::alt_return;
        else
          return std::nullopt;
        return key;
      }
      case SDL_TEXTINPUT: {
        // Alt+x and Ctrl+- type text too: they are not the plain keys.
        if ((SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) != 0) return std::nullopt;
        ViewWindowEvent key = event_of(Kind::key);
        key.text = event.text.text;
        key.repeat = last_key_repeated_;
        return key;
      }
      default:
        return std::nullopt;
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  bool last_key_repeated_ = false;  // the key press the next text comes from
};

}  // namespace

std::unique_ptr<ViewWindow> open_view_window(const std::string& title, int width, int height) {
  const bool asked_for_driver = set_in_environment("SDL_VIDEODRIVER");
  constexpr const char* no_display = "no display to open a window on (DISPLAY is not set)";
  // With no display named there is nothing to open; SDL would only probe and fall back to a
  // driver that shows nothing.
  if (!asked_for_driver && !set_in_environment("DISPLAY") &&
      !set_in_environment("WAYLAND_DISPLAY")) {
    throw Error(no_display);
  }
  if (previous_x_error_handler == nullptr)
    previous_x_error_handler = XSetErrorHandler(ignore_errors_about_gone_windows);
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    throw Error(std::string("no display to open a window on: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!asked_for_driver && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_Quit();
    throw Error(no_display);
  }
  auto window = std::make_unique<SdlViewWindow>();
  window->open(title, width, height);
  return window;
}

}  // namespace rdot
