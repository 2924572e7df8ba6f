// Reading animations frame by frame: animated GIF (giflib), animated WebP (libwebp's animation
// decoder), APNG (each frame rebuilt as a PNG of its own and read by libpng, then composed on
// the canvas as its fcTL says) and videos (through the video helper, see video_pipe.h).
//
// Frames come as RGBA pictures of the canvas size, 16 bits a sample (max_value 65535), frames of
// a video as grey. Bad data throws Error naming the file and the frame.
#pragma once

#include <memory>
#include <string>

#include "platform/image_read.h"

namespace rdot {

enum class AnimationKind { none, gif, webp, apng, video };

// What the file at path holds, judged from its first bytes: an animated WebP or PNG, a GIF
// with two images or more, a video (a container's signature, or a video's extension), or none
// (a still picture, anything else, standard input, a folder, a file that cannot be read: the
// still reader says why).
AnimationKind animation_kind(const std::string& path);

class AnimationReader {
 public:
  virtual ~AnimationReader() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  double fps() const { return fps_; }          // 0 when the file does not say
  int frame_count() const { return frames_; }  // 0 when not known in advance
  // The next frame; false after the last.
  virtual bool next(RasterImage& frame) = 0;

 protected:
  int width_ = 0, height_ = 0, frames_ = 0;
  double fps_ = 0;
};

// REQUIRES: kind is not none. Throws Error.
std::unique_ptr<AnimationReader> open_animation_reader(const std::string& path, AnimationKind kind,
                                                       const ImageLimits& limits = {});

}  // namespace rdot
