#include "render_run.h"

#include <memory>
#include <optional>

#include "display/graphics_screen.h"
#include "platform/pending_file.h"
#include "platform/png_writer.h"
#include "process/run.h"

namespace rdot {

RenderResult render_picture(const RenderOptions& options, HeadlessHost& host) {
  // An unwritable place is reported before the run rather than after it.
  for (const auto* path : {&options.png_path, &options.indices_path}) {
    if (!*path) continue;
    if (const PendingFile probe(**path); !probe.ok()) return {2, probe.error()};
  }

  auto display = std::make_unique<Display>(host);
  for (const KeyPair& key : options.keys)
    display->keys.push(key);
  const RunResult run = run_program(*display, {});
  if (run.outcome == RunOutcome::fatal_error) return {1, {}};

  // The frame buffer holds the screen where the run stopped, or the last graphics screen.
  const std::string_view indices(reinterpret_cast<const char*>(display->frame.data()),
                                 display->frame.size());
  // The indices are renamed into place only after the PNG is, so a failed PNG leaves neither file
  // changed.
  std::optional<PendingFile> indices_file;
  if (options.indices_path) {
    indices_file.emplace(*options.indices_path);
    if (!indices_file->write(indices)) return {2, indices_file->error()};
  }
  if (options.png_path) {
    const PngOptions png{options.scale, options.aspect};
    const std::span<const std::uint8_t> pixels(display->frame.data(), display->frame.size());
    if (std::string error = write_png(*options.png_path, pixels, screen_width, screen_height, png);
        !error.empty()) {
      return {2, error};
    }
  }
  if (indices_file) {
    if (std::string error = indices_file->commit(); !error.empty()) return {2, error};
  }
  return {0, {}};
}

}  // namespace rdot
