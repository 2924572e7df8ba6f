#include "render_run.h"

#include <optional>

#include "display/graphics_screen.h"
#include "platform/pending_file.h"
#include "platform/screen_png.h"
#include "process/run.h"

namespace rdot {

int render_picture(const RenderOptions& options, HeadlessHost& host) {
  // Every output is opened before the run, so that an unwritable place is reported before the
  // run rather than after it, and each target is opened once (a FIFO has one reader to meet).
  std::optional<PendingFile> indices_file;
  std::optional<PendingFile> png_file;
  if (options.indices_path) indices_file.emplace(*options.indices_path);
  if (options.png_path) png_file.emplace(*options.png_path);

  // On the stack (about 70 KB): a heap block this large costs more to get and give back.
  Display display(host, host);
  for (const KeyPair& key : options.keys)
    display.keys.push(key);
  const RunResult run = run_program(display, {});
  if (run.outcome == RunOutcome::fatal_error) return 1;

  // The frame buffer holds the screen where the run stopped, or the last graphics screen.
  const std::string_view indices(reinterpret_cast<const char*>(display.frame.data()),
                                 display.frame.size());
  // The indices are renamed into place only after the PNG is written, so a failed PNG leaves
  // neither file changed.
  if (indices_file) indices_file->write(indices);
  if (png_file) {
    const PngOptions png{options.scale, options.aspect};
    const std::span<const std::uint8_t> pixels(display.frame.data(), display.frame.size());
    write_png(*png_file, pixels, screen_width, screen_height, png);
    png_file->commit();
  }
  if (indices_file) indices_file->commit();
  return 0;
}

}  // namespace rdot
