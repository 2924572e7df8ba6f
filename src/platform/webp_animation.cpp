// Animated WebP through libwebp's animation encoder: every frame lossless, no key frames
// forced, looped for ever. The encoder's threads are off, so the bytes depend on the frames
// alone.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>

#include "platform/animation_write.h"
#include "platform/codecs.h"

namespace rdot {
namespace {

class WebpWriter final : public AnimationWriter {
 public:
  WebpWriter(std::unique_ptr<AnimationOutput> file, const AnimationSettings& settings)
      : file_(std::move(file)), settings_(settings) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = 0;
    options.allow_mixed = 0;
    encoder_ = WebPAnimEncoderNew(settings.width, settings.height, &options);
    if (encoder_ == nullptr) file_->fail("cannot start the WebP encoder");
    WebPConfigInit(&config_);
    // Lossless at the fastest effort: on 300 frames of 1920 x 1080 dots, twice the speed of the
    // next for 6% more bytes.
    WebPConfigLosslessPreset(&config_, 0);
    config_.thread_level = 0;
  }
  ~WebpWriter() override {
    if (encoder_ != nullptr) WebPAnimEncoderDelete(encoder_);
  }

  void add(const ImageView& frame) override {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    std::vector<std::uint8_t> expanded;
    const std::uint8_t* rgb = rgb_pixels(frame, expanded);
    bool ok = WebPPictureImportRGB(&picture, rgb, frame.width * 3) != 0 &&
              WebPAnimEncoderAdd(encoder_, &picture, timestamp(frames_), &config_) != 0;
    WebPPictureFree(&picture);
    ++frames_;
    if (!ok) file_->fail(std::string("WebP: ") + WebPAnimEncoderGetError(encoder_));
  }

  void finish() override {
    WebPData data;
    WebPDataInit(&data);
    if (WebPAnimEncoderAdd(encoder_, nullptr, timestamp(frames_), nullptr) == 0 ||
        WebPAnimEncoderAssemble(encoder_, &data) == 0) {
      file_->fail(std::string("WebP: ") + WebPAnimEncoderGetError(encoder_));
    }
    try {
      file_->write({reinterpret_cast<const char*>(data.bytes), data.size});
    } catch (...) {
      WebPDataClear(&data);
      throw;
    }
    WebPDataClear(&data);
    file_->commit();
  }

 private:
  int timestamp(int frame) const {
    return static_cast<int>(std::lround(1000.0 * frame / settings_.fps));
  }

  std::unique_ptr<AnimationOutput> file_;
  AnimationSettings settings_;
  WebPAnimEncoder* encoder_ = nullptr;
  WebPConfig config_{};
  int frames_ = 0;
};

}  // namespace

std::unique_ptr<AnimationWriter> open_webp_writer(std::unique_ptr<AnimationOutput> file,
                                                  const AnimationSettings& settings) {
  return std::make_unique<WebpWriter>(std::move(file), settings);
}

}  // namespace rdot
