// Writing animations frame by frame: animated GIF (giflib), animated WebP (libwebp's animation
// encoder, lossless), APNG (our PNG encoder's frames joined with acTL, fcTL and fdAT chunks),
// videos (through the video helper, see video_pipe.h) and folders of numbered PNG files.
//
// Every writer is whole or not at all: files go through PendingFile, a folder is written as a
// temporary folder beside it and renamed into place by finish(). A writer destroyed before
// finish() leaves nothing. Frames are written as they come; only the WebP encoder keeps them
// (encoded) until the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image_write.h"

namespace rdot {

enum class AnimationFormat { gif, webp, apng, video, frames };

// The format a name asks for by its extension: .gif, .webp, .png (APNG), .mp4, .mkv or .webm.
std::optional<AnimationFormat> animation_format_from_extension(std::string_view path);

struct AnimationSettings {
  int width = 0;
  int height = 0;
  double fps = 12;
  int frame_count = 0;              // 0: not known in advance (APNG then needs a seekable file)
  std::optional<int> quality;       // videos: 0 to 100; unset: near-lossless
  std::string container = "mp4";    // videos: mp4, mkv or webm
  std::vector<std::string> inputs;  // files the frames are made from: refused as the target
  int threads = 1;                  // PNG bands compressed at once; never changes the bytes
};

class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Appends a frame of the animation's size. Throws Error (one line naming the file and the
  // reason) when it cannot; nothing is left of the file then.
  virtual void add(const ImageView& frame) = 0;
  // Completes the file or folder. Throws Error as add does.
  virtual void finish() = 0;
};

// The largest side each format holds.
int animation_size_limit(AnimationFormat format);

// Opens the target (path, or the folder for frames). Returns null with error set when it cannot
// be written or the size is over the format's limit; nothing is made then.
std::unique_ptr<AnimationWriter> open_animation(const std::string& path, AnimationFormat format,
                                                const AnimationSettings& settings);

// Writers of each format (open_animation picks one).
std::unique_ptr<AnimationWriter> open_gif_animation(const std::string& path,
                                                    const AnimationSettings& settings);
std::unique_ptr<AnimationWriter> open_webp_animation(const std::string& path,
                                                     const AnimationSettings& settings);

}  // namespace rdot
