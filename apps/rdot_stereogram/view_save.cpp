#include "view_save.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/image_write.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

class PendingSink final : public ByteSink {
 public:
  explicit PendingSink(PendingFile& file) : file_(file) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    return file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  PendingFile& file_;
};

}  // namespace

std::string save_stereogram(const StereogramImage& picture, const MakeOptions& options,
                            std::uint64_t seed, int threads, std::string& error) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("rdot_stereogram-") + stamp;

  ImageMetadata metadata;
  metadata.dpi = options.dpi;
  metadata.texts.push_back({"rdot_stereogram", picture_arguments(options, seed)});
  metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
  const ImageView view{picture.width, picture.height,
                       picture.indexed ? PixelKind::indexed : PixelKind::rgb, picture.palette,
                       picture.pixels};
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? base + ".png" : base + "-" + std::to_string(n) + ".png";
    std::error_code exists_error;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, exists_error))) continue;
    PendingFile file(name, {.binary = true, .no_overwrite = true});
    if (file.ok()) {
      PendingSink sink(file);
      if (!encode_png(sink, view, metadata, threads) && file.ok()) file.fail("cannot encode");
      if (file.commit().empty()) return name;
    }
    // Another file took the name meanwhile: the next one.
    if (std::filesystem::exists(std::filesystem::symlink_status(name, exists_error))) continue;
    error = file.error();
    return {};
  }
  error = "no free name for " + base + ".png";
  return {};
}

}  // namespace rdot
