/*
 * Shows a picture in a window and lets keys and dropped files change it until the user quits.
 * Events alter the shared ViewState or set one of two flags, and the loop then makes a new frame,
 * or only draws the present one again, before it waits for more. Making a frame always asks for it
 * to be shown, so the making comes first. Saving uses the stereogram held by the same ViewPictures
 * that makes the frames.
 */
#include "view_command.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/error.h"
#include "base/worker_threads.h"
#include "command_edge.h"
#include "platform/view_window.h"
#include "view_frames.h"
#include "view_overlay.h"
#include "view_save.h"
#include "view_state.h"

namespace rdot {
namespace {

constexpr int default_width = 1280;
constexpr int default_height = 800;

// Translates the window layer's keys into the names apply_input works with. The switch has no
// default, so a compiler can warn when a new WindowKey is left out; the last return covers values
// outside the enumeration.
NamedKey named_key(WindowKey key) {
  switch (key) {
    case WindowKey::none:
      return NamedKey::none;
    case WindowKey::escape:
      return NamedKey::escape;
    case WindowKey::f1:
      return NamedKey::f1;
    case WindowKey::f11:
      return NamedKey::f11;
    case WindowKey::alt_return:
      return NamedKey::alt_return;
  }
  return NamedKey::none;
}

// The window's loop: events in, frames out, a frame made only when something changed.
class ViewRun {
 public:
  ViewRun(ViewWindow& window, ViewState state, int threads)
      : window_(window), state_(std::move(state)), threads_(threads), pictures_(threads) {}

  // Both flags start true, so the first pass makes and shows a frame before waiting for any event.
  // Quitting returns at once, dropping events still queued and any frame still owed.
  int run() {
    for (;;) {
      if (remake_) make();
      if (reshow_) show();
      ViewWindowEvent event = window_.wait_event();
      // Everything already waiting is taken before the next frame: a burst of resizes or held
      // keys costs one frame.
      for (;;) {
        if (!handle(event)) return 0;
        std::optional<ViewWindowEvent> next = window_.poll_event();
        if (!next) break;
        event = std::move(*next);
      }
    }
  }

 private:
  void make() {
    const PixelSize size = window_.pixel_size();
    // A window may report a size of zero; the frame is still made at least 1 x 1.
    frame_ = pictures_.make_frame(state_, std::max(1, size.width), std::max(1, size.height));
    remake_ = false;
    reshow_ = true;
  }

  void show() {
    reshow_ = false;
    std::string title = view_title(state_, frame_.width, frame_.height);
    if (pictures_.revealed_source() != nullptr) title += " - the depth revealed from a stereogram";
    window_.set_title(title);
    const int scale = overlay_scale(frame_.width);
    if (!frame_.message.empty()) {
      // Opaque black: the message takes the place of the picture.
      shown_.assign(static_cast<std::size_t>(frame_.width) * frame_.height, 0xFF000000u);
      // A copy, so that the two extra lines are not added to frame_.message again each time it is
      // shown.
      std::vector<std::string> lines = frame_.message;
      lines.push_back("");
      lines.push_back("Drop a depth map here, press h for the keys or q to quit.");
      draw_text_panel(shown_, frame_.width, frame_.height, lines, scale);
    } else if (state_.help) {
      // The help is drawn on a copy, leaving frame_.argb intact, so closing it needs only a reshow
      // and no new frame.
      shown_ = frame_.argb;
      const auto help = key_help_lines();
      const std::vector<std::string> lines(help.begin(), help.end());
      draw_text_panel(shown_, frame_.width, frame_.height, lines, scale);
    } else {
      // The picture as it is: no copy of it is kept here.
      std::vector<std::uint32_t>().swap(shown_);
      window_.present(frame_.argb, frame_.width, frame_.height);
      return;
    }
    window_.present(shown_, frame_.width, frame_.height);
  }

  // False when the run ends.
  bool handle(const ViewWindowEvent& event) {
    switch (event.kind) {
      case ViewWindowEvent::Kind::quit:
        return false;
      case ViewWindowEvent::Kind::resized: {
        const PixelSize size = window_.pixel_size();
        // The comparison is with the frame last made, so a window dragged out and back to the same
        // size within one burst costs only a redraw.
        if (size.width != frame_.width || size.height != frame_.height) remake_ = true;
        reshow_ = true;
        return true;
      }
      case ViewWindowEvent::Kind::dropped_file:
        open_file(state_, event.path);
        remake_ = true;
        return true;
      case ViewWindowEvent::Kind::key:
        break;
    }
    const ViewInput input{event.text, named_key(event.key), event.repeat};
    switch (apply_input(state_, input)) {
      case ViewEffect::nothing:
        return true;
      case ViewEffect::remake:
        remake_ = true;
        return true;
      case ViewEffect::reshow:
        reshow_ = true;
        return true;
      case ViewEffect::full_screen:
        // Neither flag is set here; a new frame follows when a resized event reports a different
        // size.
        window_.toggle_full_screen();
        return true;
      case ViewEffect::quit:
        return false;
      case ViewEffect::save:
        // save leaves its outcome in state_.notice whether or not it worked, so the window is
        // refreshed in both cases.
        save();
        reshow_ = true;
        return true;
    }
    return true;
  }

  void save() {
    // Keys earlier in this burst changed the picture: save the one they asked for.
    if (remake_) make();
    // Empty options mean there is no stereogram to write. When they are present the code below
    // reads their seed without a check, so ViewPictures has to have set it.
    if (!pictures_.stereogram_options()) {
      state_.notice = "nothing to save";
      return;
    }
    // A failed save becomes a notice and the window stays open; an Error let through here would
    // end the run.
    try {
      state_.notice =
          "saved " + save_stereogram(pictures_.stereogram(), *pictures_.stereogram_options(),
                                     *pictures_.stereogram_options()->seed, threads_,
                                     pictures_.revealed_source());
    } catch (const Error& error) {
      state_.notice = "not saved: " + std::string(error.what());
    }
  }

  // Only referred to, so the window must outlive this object; view keeps it in a local for that
  // reason.
  ViewWindow& window_;
  ViewState state_;
  int threads_;
  ViewPictures pictures_;
  ViewFrame frame_;
  std::vector<std::uint32_t> shown_;
  bool remake_ = true;
  bool reshow_ = true;
};

// The command after its arguments are read: the window and its loop.
int view(const ViewOptions& parsed) {
  if (parsed.help) {
    const std::string usage = view_usage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  ViewState state = parsed.state;
  // Without a given seed the clock supplies one, so runs differ. It is set once, before the loop
  // starts, not for each frame.
  if (!parsed.seed_given) {
    state.seed =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  const int threads = thread_count(0);
  start_threads(threads);
  const int width = parsed.width.value_or(default_width);
  const int height = parsed.height.value_or(default_height);
  // The title uses the size asked for, as no frame exists yet; make later reads the size the
  // window really has. This also has to come before state is moved into ViewRun.
  const std::unique_ptr<ViewWindow> window =
      open_view_window(view_title(state, width, height), width, height);
  return ViewRun(*window, std::move(state), threads).run();
}

}  // namespace

int run_view(std::span<const std::string_view> args) {
  constexpr CommandEdge edge{"rdot_stereogram: view", "rdot_stereogram view --help"};
  return run_command(
      edge, [&] { return parse_view_options(args); }, view);
}

}  // namespace rdot
