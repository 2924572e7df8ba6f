#include "view_save.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/image_write.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

bool taken(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

// Writes the picture to a new file name; "" on success, else why not. A name another file took
// meanwhile leaves nothing and says so in `clash`.
std::string write_new(const std::string& name, const ImageView& view, const ImageMetadata& metadata,
                      int threads, bool& clash) {
  clash = false;
  PendingFile file(name, {.binary = true, .no_overwrite = true});
  if (file.ok()) {
    FileSink sink(file);
    if (!encode_png(sink, view, metadata, threads) && file.ok()) file.fail("cannot encode");
    if (file.commit().empty()) return {};
  }
  clash = taken(name);
  return file.error();
}

}  // namespace

std::string save_stereogram(const StereogramImage& picture, const MakeOptions& given,
                            std::uint64_t seed, int threads, std::string& error,
                            const GreyPicture* depth) {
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
    if (taken(name) || (depth != nullptr && taken(depth_name))) continue;
    MakeOptions options = given;
    bool clash = false;
    if (depth != nullptr) {
      const ImageView grey{depth->width, depth->height, PixelKind::grey, {}, depth->levels};
      error = write_new(depth_name, grey, {}, threads, clash);
      if (clash) continue;
      if (!error.empty()) return {};
      options.depth_path = depth_name;
    }
    ImageMetadata metadata;
    metadata.dpi = options.dpi;
    metadata.texts.push_back({"rdot_stereogram", picture_arguments(options, seed)});
    metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
    error = write_new(name, view, metadata, threads, clash);
    if (error.empty()) return name;
    std::error_code ignored;
    if (depth != nullptr) std::filesystem::remove(depth_name, ignored);
    if (!clash) return {};
  }
  error = "no free name for " + base + ".png";
  return {};
}

}  // namespace rdot
