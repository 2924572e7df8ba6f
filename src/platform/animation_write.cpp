/*
 * Turns frames handed over one at a time into an animation file or a folder of numbered pictures.
 * open_animation checks the size, then builds the writer for the format; the caller passes each
 * frame to add in playing order and ends with finish. APNG and folders are produced here, videos
 * go to another opener, and GIF and WebP go to encoders taken from the codec table, whose bytes
 * come back through PendingOutput. The target takes its final form only in finish, by a commit or
 * a rename, so output that was never finished does not replace it.
 */
#include "platform/animation_write.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "platform/codecs.h"
#include "platform/pending_file.h"
#include "platform/video_pipe.h"

namespace rdot {
namespace {

// Gives the text after the last dot in lower case, or an empty string when there is none. A dot
// before the last slash belongs to a folder, so "a.b/c" has no extension. Only ASCII letters are
// folded, whatever the locale.
std::string lower_extension(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string e(path.substr(dot + 1));
  for (char& c : e)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return e;
}

// PNG stores its integers with the high byte first, whatever the machine's own order: 300 becomes
// 0, 0, 1, 44.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A PNG chunk is length, type, data and CRC. The length counts the data alone, while the CRC
// covers type and data, so start is taken after the length is written. A size of 0 with null data
// gives a valid empty chunk.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
               std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Collects an encoded PNG in memory so that add can take its chunks apart before anything reaches
// the file.
class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> bytes_;
};

// APNG: each frame is encoded as a PNG of its own; the first keeps its IDAT chunks, the others'
// become fdAT chunks, each frame after an fcTL of the whole picture (no disposal, no blending).
// acTL, after IHDR, holds the frame count: known in advance, or written in at the end.
class ApngWriter final : public AnimationWriter {
 public:
  ApngWriter(const std::string& path, const AnimationSettings& settings)
      : file_(path, {.inputs = settings.inputs}), settings_(settings) {}

  void add(const ImageView& frame) override {
    MemorySink png;
    ImageMetadata metadata;
    if (!encode_png(png, frame, metadata, settings_.threads)) file_.fail("encoding failed");
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t>& in = png.bytes_;
    // Skips the 8-byte PNG signature, which the joined file carries once, copied from the first
    // frame.
    std::size_t at = 8;
    bool control_written = false;
    if (frames_ == 0) out.insert(out.end(), in.begin(), in.begin() + 8);
    // 12 bytes is the smallest chunk: length, type and CRC around no data.
    while (at + 12 <= in.size()) {
      const std::uint32_t length = get32(&in[at]);
      const std::string type(reinterpret_cast<const char*>(&in[at + 4]), 4);
      const std::uint8_t* data = &in[at + 8];
      // Moves to the next chunk before this one is handled, so the branches below must use data
      // and length, not at.
      at += 12 + length;
      // Each frame's own IEND is dropped, since it would end the file; finish writes the single
      // one.
      if (type == "IEND") break;
      if (type == "IDAT") {
        // A frame's image data may be split over several IDAT chunks, but it gets one fcTL, placed
        // before the first of them.
        if (!control_written) {
          frame_control(out, frame);
          control_written = true;
        }
        if (frames_ == 0) {
          put_chunk(out, "IDAT", data, length);
        } else {
          std::vector<std::uint8_t> body;
          // fcTL and fdAT chunks draw on one running sequence. With one IDAT a frame, the first
          // frame's fcTL takes 0, the second frame's fcTL and fdAT take 1 and 2, and the third's
          // take 3 and 4.
          put32(body, sequence_++);
          body.insert(body.end(), data, data + length);
          put_chunk(out, "fdAT", body.data(), body.size());
        }
      } else if (frames_ == 0) {
        put_chunk(out, type.c_str(), data, length);
        if (type == "IHDR") {
          std::vector<std::uint8_t> actl;
          put32(actl, static_cast<std::uint32_t>(settings_.frame_count));
          put32(actl, 0);  // played for ever
          put_chunk(out, "acTL", actl.data(), actl.size());
        } else if (type == "PLTE") {
          palette_.assign(data, data + length);
        }
      } else if (type == "PLTE" &&
                 !std::equal(palette_.begin(), palette_.end(), data, data + length)) {
        file_.fail("the frames' palettes differ, which APNG cannot hold");
      }
    }
    ++frames_;
    file_.write({reinterpret_cast<const char*>(out.data()), out.size()});
  }

  void finish() override {
    std::vector<std::uint8_t> end;
    put_chunk(end, "IEND", nullptr, 0);
    file_.write({reinterpret_cast<const char*>(end.data()), end.size()});
    // A count given in advance is already in the acTL chunk and must match. A count of 0 means it
    // was unknown, and the placeholder is now overwritten.
    if (settings_.frame_count != frames_) {
      if (settings_.frame_count != 0) {
        file_.fail("the animation has " + std::to_string(frames_) + " frames, not the " +
                   std::to_string(settings_.frame_count) + " expected");
      }
      // The count, written in at its place after IHDR: 8 + 25 bytes in, then length and type.
      std::vector<std::uint8_t> actl;
      // The type is here only because the CRC covers it; the patch leaves it out, as it is already
      // in the file.
      actl.insert(actl.end(), {'a', 'c', 'T', 'L'});
      put32(actl, static_cast<std::uint32_t>(frames_));
      put32(actl, 0);
      std::vector<std::uint8_t> patch(actl.begin() + 4, actl.end());
      put32(patch,
            static_cast<std::uint32_t>(crc32(0, actl.data(), static_cast<uInt>(actl.size()))));
      // Replaces 12 bytes from offset 41: frame count, play count and CRC. pwrite needs a seekable
      // file, so a pipe fails here, and a short write counts as a failure too.
      if (pwrite(file_.descriptor(), patch.data(), patch.size(), 8 + 25 + 8) !=
          static_cast<ssize_t>(patch.size())) {
        file_.fail("an APNG of frames not counted in advance needs a file it can seek in");
      }
    }
    file_.commit();
  }

 private:
  void frame_control(std::vector<std::uint8_t>& out, const ImageView& frame) {
    std::vector<std::uint8_t> body;
    put32(body, sequence_++);
    put32(body, static_cast<std::uint32_t>(frame.width));
    put32(body, static_cast<std::uint32_t>(frame.height));
    // The x and y offsets are 0, as each frame covers the whole picture.
    put32(body, 0);
    put32(body, 0);
    // The delay as a fraction: 1000 / (fps x 1000), kept to 16 bits each.
    double numerator = 1000, denominator = settings_.fps * 1000;
    // Halving both sides keeps the ratio: 12 fps gives 1000/12000 unchanged, while 100 fps gives
    // 1000/100000, which becomes 500/50000.
    while (denominator > 65535 || numerator > 65535) {
      numerator /= 2;
      denominator /= 2;
    }
    body.push_back(static_cast<std::uint8_t>(static_cast<int>(numerator + 0.5) >> 8));
    body.push_back(static_cast<std::uint8_t>(static_cast<int>(numerator + 0.5)));
    body.push_back(static_cast<std::uint8_t>(static_cast<int>(denominator + 0.5) >> 8));
    body.push_back(static_cast<std::uint8_t>(static_cast<int>(denominator + 0.5)));
    body.push_back(0);  // dispose: none
    body.push_back(0);  // blend: source
    put_chunk(out, "fcTL", body.data(), body.size());
  }

  PendingFile file_;
  AnimationSettings settings_;
  int frames_ = 0;
  // The next number for an fcTL or fdAT chunk; a gap or a repeat would make the APNG invalid.
  std::uint32_t sequence_ = 0;
  std::vector<std::uint8_t> palette_;
};

// Numbered PNG files in a temporary folder beside the target, renamed into place at the end.
class FramesWriter final : public AnimationWriter {
 public:
  // Throws Error when the folder cannot be made.
  FramesWriter(std::string path, const AnimationSettings& settings)
      : target_(std::move(path)), settings_(settings) {
    // With a trailing slash, filename() would be empty and the parent would be the target itself.
    // A lone "/" is kept.
    while (target_.size() > 1 && target_.back() == '/')
      target_.pop_back();
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw Error("--frames " + target_ + ": not a folder");
      // Refuses a folder with content before any frame is encoded; the rename in finish catches
      // one filled in the meantime.
      if (!empty_folder(target_)) throw Error("--frames " + target_ + ": the folder is not empty");
    }
    const std::filesystem::path target(target_);
    const std::string parent =
        target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // For "out/frames" this gives "out/.frames.partial-XXXXXX". Staying in the same parent lets
    // finish use a plain rename, which cannot cross file systems.
    std::string pattern = parent + "/." + target.filename().string() + ".partial-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw Error("--frames " + target_ +
                  ": cannot make a folder beside it: " + std::strerror(errno));
    }
    temporary_ = pattern;
  }
  ~FramesWriter() override {
    // A name is held only between a successful mkdtemp and a successful rename, so this removes an
    // unfinished folder and never the finished one.
    if (!temporary_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temporary_, ignored);
    }
  }

  void add(const ImageView& frame) override {
    char name[32];
    // Numbering starts at 0001 so that names sort in frame order; from 10000 on they grow to five
    // digits.
    std::snprintf(name, sizeof name, "/frame-%04d.png", ++frames_);
    ImageMetadata metadata;
    write_image(temporary_ + name, ImageFormat::png, frame, metadata, settings_.threads);
  }

  void finish() override {
    // rename replaces an existing empty folder but refuses one with entries, reported as ENOTEMPTY
    // or EEXIST depending on the system.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw Error("--frames " + target_ + ": cannot put the frames in place: " +
                  (errno == ENOTEMPTY || errno == EEXIST ? std::string("the folder is not empty")
                                                         : std::string(std::strerror(errno))));
    }
    // Disarms the destructor, since the folder now lives under the target's name.
    temporary_.clear();
  }

 private:
  static bool empty_folder(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    // A folder that cannot be read counts as not empty, so it is refused.
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    closedir(dir);
    return empty;
  }

  std::string target_, temporary_;
  AnimationSettings settings_;
  int frames_ = 0;
};

// The output of a GIF or WebP encoder in the codecs' module.
class PendingOutput final : public AnimationOutput {
 public:
  PendingOutput(const std::string& path, const AnimationSettings& settings)
      : file_(path, {.inputs = settings.inputs}) {}
  void write(std::string_view bytes) override { file_.write(bytes); }
  void commit() override { file_.commit(); }

 private:
  // Reached through AnimationOutput::fail, which relies on this call to throw the file's own
  // error.
  void give_up(std::string_view reason) override { file_.fail(reason); }
  PendingFile file_;
};

}  // namespace

std::unique_ptr<AnimationWriter> open_gif_animation(const std::string& path,
                                                    const AnimationSettings& settings) {
  const Codecs& table = codecs();  // before the file is opened, so a missing module leaves none
  return table.open_gif_writer(std::make_unique<PendingOutput>(path, settings), settings);
}

std::unique_ptr<AnimationWriter> open_webp_animation(const std::string& path,
                                                     const AnimationSettings& settings) {
  // The table is fetched first here too, so a failed load leaves no pending file.
  const Codecs& table = codecs();
  return table.open_webp_writer(std::make_unique<PendingOutput>(path, settings), settings);
}

// Case does not matter, so "A.PNG" gives apng. The frames format is never returned, as a folder
// has no extension to tell it by; the caller must choose it.
std::optional<AnimationFormat> animation_format_from_extension(std::string_view path) {
  const std::string e = lower_extension(path);
  if (e == "gif") return AnimationFormat::gif;
  if (e == "webp") return AnimationFormat::webp;
  if (e == "png" || e == "apng") return AnimationFormat::apng;
  if (e == "mp4" || e == "mkv" || e == "webm") return AnimationFormat::video;
  return std::nullopt;
}

// GIF stores each side in 16 bits and WebP in 14, hence 65535 and 16383.
int animation_size_limit(AnimationFormat format) {
  switch (format) {
    case AnimationFormat::gif:
      return 65535;
    case AnimationFormat::webp:
      return 16383;
    case AnimationFormat::video:
      return 8192;
    case AnimationFormat::apng:
    case AnimationFormat::frames:
      break;
  }
  return 1 << 30;
}

std::unique_ptr<AnimationWriter> open_animation(const std::string& path, AnimationFormat format,
                                                const AnimationSettings& settings) {
  // Checked before any writer is built, so an oversized request creates no file or folder.
  const int limit = animation_size_limit(format);
  if (settings.width > limit || settings.height > limit) {
    throw Error(path + ": " + std::to_string(settings.width) + " x " +
                std::to_string(settings.height) + " is over the " +
                (format == AnimationFormat::gif    ? "GIF"
                 : format == AnimationFormat::webp ? "WebP"
                                                   : "video") +
                " limit of " + std::to_string(limit) + " pixels a side");
  }
  switch (format) {
    case AnimationFormat::gif:
      return open_gif_animation(path, settings);
    case AnimationFormat::webp:
      return open_webp_animation(path, settings);
    case AnimationFormat::video:
      return open_video_animation(path, settings);
    case AnimationFormat::apng:
      return std::make_unique<ApngWriter>(path, settings);
    case AnimationFormat::frames:
      return std::make_unique<FramesWriter>(path, settings);
  }
  // Reached only by a value outside the enumeration, as every named format returns above.
  return nullptr;
}

}  // namespace rdot
