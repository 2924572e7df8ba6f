// Videos through the helper program rdot_stereogram-video, installed beside the running
// program: FFmpeg's libraries (over a hundred shared libraries) are loaded only by the helper,
// so a run that writes or reads no video never loads them.
//
// Writing: the helper gets the frames as raw RGB on a pipe and writes the target through the
// descriptor of our PendingFile (so the file is whole or absent, and "-" is standard output).
// Reading: the helper sends a header line and then each frame's luma as 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/animation_write.h"

namespace rdot {

// The helper's path: RDOT_VIDEO_HELPER when set, else rdot_stereogram-video in the running
// program's folder.
std::string video_helper_path();

// Throws Error when the file cannot be opened or the helper started.
std::unique_ptr<AnimationWriter> open_video_animation(const std::string& path,
                                                      const AnimationSettings& settings);

// A depth video's frames, one after another.
class VideoFrames {
 public:
  // Starts the helper on path and reads its header; throws Error when it cannot.
  explicit VideoFrames(const std::string& path);
  ~VideoFrames();
  VideoFrames(const VideoFrames&) = delete;
  VideoFrames& operator=(const VideoFrames&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  double fps() const { return fps_; }
  int frame_count() const { return frames_; }  // 0 when the container does not say

  // The next frame's luma, 0 to 65535, width x height; false at the end. Throws Error for a
  // frame that cannot be read.
  bool next(std::vector<std::uint16_t>& luma);

 private:
  std::string path_;
  int pid_ = -1;
  std::FILE* from_ = nullptr;
  int width_ = 0, height_ = 0, frames_ = 0;
  double fps_ = 0;
  int read_ = 0;
  std::string finish_helper();
};

}  // namespace rdot
