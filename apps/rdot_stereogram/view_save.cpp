/*
 * Saves a stereogram under a name made from the local time, with its make arguments in the PNG.
 * save_stereogram looks for a free number, writes the depth picture first if there is one, then
 * the stereogram that names it. A name lost to another file between the check and the write moves
 * it on to the next number.
 */
#include "view_save.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "platform/image_write.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

bool taken(const std::string& name) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as taken.
  return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

// Writes the picture to a new file name; throws Error when it cannot, leaving nothing.
void write_new(const std::string& name, const ImageView& view, const ImageMetadata& metadata,
               int threads) {
  PendingFile file(name, {.binary = true, .no_overwrite = true});
  FileSink sink(file);
  if (!encode_png(sink, view, metadata, threads)) file.fail("cannot encode");
  file.commit();
}

}  // namespace

std::string save_stereogram(const StereogramImage& picture, const MakeOptions& given,
                            std::uint64_t seed, int threads, const GreyPicture* depth) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("rdot_stereogram-") + stamp;

  const ImageView view{picture.width, picture.height,
                       picture.indexed ? PixelKind::indexed : PixelKind::rgb, picture.palette,
                       picture.pixels};
  for (int n = 1; n < 1000; ++n) {
    const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
    const std::string name = stem + ".png", depth_name = stem + "-depth.png";
    // Both names must be free, so that the stereogram and its depth share one number.
    if (taken(name) || (depth != nullptr && taken(depth_name))) continue;
    MakeOptions options = given;
    // Tracks which file is being written, so that the handler below tests the right name.
    const std::string* writing = &name;
    try {
      if (depth != nullptr) {
        const ImageView grey{depth->width, depth->height, PixelKind::grey, {}, depth->levels};
        writing = &depth_name;
        write_new(depth_name, grey, {}, threads);
        writing = &name;
        // The recorded arguments must name the saved depth, not the stereogram it was revealed
        // from.
        options.depth_path = depth_name;
      }
      ImageMetadata metadata;
      metadata.dpi = options.dpi;
      metadata.texts.push_back({"rdot_stereogram", picture_arguments(options, seed)});
      metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
      write_new(name, view, metadata, threads);
      return name;
    } catch (const Error&) {
      std::error_code ignored;
      // The depth file was finished but its stereogram failed, so it is removed and no half of a
      // pair is left.
      if (depth != nullptr && writing == &name) std::filesystem::remove(depth_name, ignored);
      // A name that another file took meanwhile: the next one. Any other failure is the answer.
      if (!taken(*writing)) throw;
    }
  }
  throw Error("no free name for " + base + ".png");
}

}  // namespace rdot
