/*
 * Judges the kind of animation from a file's leading bytes, its block structure and, last, its
 * name, then builds the matching reader. The APNG reader loads the whole file, gathers the chunks
 * its frames share once, and on each call wraps one frame's data as a standalone PNG, decodes it
 * and composes it on a canvas kept between calls. Since each frame builds on that canvas, frames
 * have to be taken in order. The video reader passes luma samples on as grey pictures.
 */
#include "platform/animation_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/animation_frames.h"
#include "platform/codecs.h"
#include "platform/video_pipe.h"

namespace rdot {
namespace {

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone while the CRC
// covers type and data, so start is taken after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
               std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Between calls at_ stays on a chunk boundary, canvas_ carries the composed picture and read_
// counts the frames composed; ihdr_ and header_ are filled by the constructor and then only read.
class ApngReader final : public AnimationReader {
 public:
  ApngReader(const std::string& path, const ImageLimits& limits)
      : path_(path), limits_(limits), file_(read_file_bytes(path, limits)) {
    const std::uint8_t* b = file_.data.get();
    std::size_t at = 8;
    while (at + 12 <= file_.size) {
      const std::uint32_t length = get32(b + at);
      if (length > file_.size - at - 12) break;
      const std::string type(reinterpret_cast<const char*>(b + at + 4), 4);
      if (type == "IHDR" && length == 13) {
        width_ = static_cast<int>(get32(b + at + 8));
        height_ = static_cast<int>(get32(b + at + 12));
        ihdr_.assign(b + at + 8, b + at + 8 + 13);
      } else if (type == "acTL" && length >= 4) {
        frames_ = static_cast<int>(get32(b + at + 8));
      } else if (type == "IDAT" || type == "fcTL" || type == "fdAT") {
        break;
      } else if (type != "IEND") {
        // Chunks such as PLTE and tRNS ahead of the first frame apply to all frames, so they are
        // kept whole, CRC included, for pasting into each rebuilt PNG.
        header_.insert(header_.end(), b + at, b + at + 12 + length);
      }
      at += 12 + length;
    }
    // next goes on from here. Without a usable IHDR both sizes are still 0 and check_size throws,
    // so a constructed reader has all 13 bytes in ihdr_.
    at_ = at;
    check_size(path, width_, height_, limits);
    canvas_ = canvas_picture(width_, height_);
  }

  bool next(RasterImage& frame) override {
    const std::uint8_t* b = file_.data.get();
    // The frame's fcTL, then its data chunks up to the next fcTL or IEND.
    const std::uint8_t* control = nullptr;
    std::vector<std::uint8_t> data_chunks;
    while (at_ + 12 <= file_.size) {
      const std::uint32_t length = get32(b + at_);
      if (length > file_.size - at_ - 12) bad("a chunk runs past the end");
      const std::string type(reinterpret_cast<const char*>(b + at_ + 4), 4);
      const std::uint8_t* data = b + at_ + 8;
      if (type == "fcTL") {
        // A second fcTL belongs to the following frame: at_ is not advanced, so the next call
        // starts on it.
        if (control != nullptr) break;
        if (length < 26) bad("a short fcTL chunk");
        control = data;
      } else if (type == "IDAT" && control != nullptr) {
        // An IDAT before any fcTL is the default image, which is not part of the animation, so it
        // is passed over.
        put_chunk(data_chunks, "IDAT", data, length);
      } else if (type == "fdAT" && control != nullptr) {
        if (length < 4) bad("a short fdAT chunk");
        // fdAT is IDAT data behind a 4-byte sequence number; without the number, and under a new
        // type and CRC, a plain PNG decoder can read it.
        put_chunk(data_chunks, "IDAT", data + 4, length - 4);
      } else if (type == "IEND") {
        at_ += 12 + length;
        break;
      }
      at_ += 12 + length;
    }
    if (control == nullptr) return false;
    if (data_chunks.empty()) bad("no image data");
    const int w = static_cast<int>(get32(control + 4)), h = static_cast<int>(get32(control + 8));
    const int left = static_cast<int>(get32(control + 12)),
              top = static_cast<int>(get32(control + 16));
    const int delay_num = get16(control + 20), delay_den = get16(control + 22);
    const int dispose = control[24], blend = control[25];
    if (w <= 0 || h <= 0 || left < 0 || top < 0 || left + w > width_ || top + h > height_)
      bad("its region lies outside the canvas");
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr = ihdr_;
    // Width and height fill the first 8 bytes of IHDR; the other 5, bit depth and colour type
    // among them, stay the file's own. A width of 300 becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i) {
      ihdr[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (24 - 8 * i));
      ihdr[static_cast<std::size_t>(4 + i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (24 - 8 * i));
    }
    put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
    png.insert(png.end(), header_.begin(), header_.end());
    png.insert(png.end(), data_chunks.begin(), data_chunks.end());
    put_chunk(png, "IEND", nullptr, 0);
    RasterImage part;
    try {
      part = decode_image(png, limits_);
    } catch (const Error& error) {
      bad(error.what());
    }
    // The first frame's delay sets the rate for the whole animation; a denominator of 0 means
    // hundredths of a second, so 1/25 and 4/0 both give 25 frames a second.
    if (read_ == 0 && delay_num > 0) fps_ = (delay_den == 0 ? 100.0 : delay_den) / delay_num;
    ++read_;
    // Disposal 2 puts back what the canvas held before this frame, so the copy has to be taken
    // before any pixel is drawn.
    const RasterImage before = dispose == 2 ? canvas_ : RasterImage{};
    const int c = part.channels;
    const double scale = 65535.0 / part.max_value;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint16_t* s = part.samples.data() + (static_cast<std::size_t>(y) * w + x) * c;
        std::uint16_t* d =
            canvas_.samples.data() + (static_cast<std::size_t>(top + y) * width_ + left + x) * 4;
        const auto v = [&](int i) { return static_cast<std::uint16_t>(s[i] * scale + 0.5); };
        // One or two channels mean grey, repeated into red, green and blue; with two or four
        // channels the last is alpha, otherwise the pixel is opaque.
        const std::uint16_t rgba[4] = {v(0), v(c >= 3 ? 1 : 0), v(c >= 3 ? 2 : 0),
                                       c == 2 || c == 4 ? v(c - 1) : std::uint16_t{65535}};
        if (blend == 1 && rgba[3] < 65535) {
          // Over: the frame's pixel on what the canvas holds.
          const double a = rgba[3] / 65535.0;
          for (int i = 0; i < 3; ++i)
            d[i] = static_cast<std::uint16_t>(rgba[i] * a + d[i] * (1 - a) + 0.5);
          d[3] = static_cast<std::uint16_t>(rgba[3] + d[3] * (1 - a) + 0.5);
        } else {
          std::copy(rgba, rgba + 4, d);
        }
      }
    }
    // The picture is handed out before disposal, which only prepares the canvas for the next
    // frame.
    frame = canvas_;
    if (dispose == 1) {
      for (int y = 0; y < h; ++y)
        std::fill_n(
            canvas_.samples.data() + (static_cast<std::size_t>(top + y) * width_ + left) * 4,
            static_cast<std::size_t>(w) * 4, 0);
    } else if (dispose == 2) {
      canvas_ = before;
    }
    return true;
  }

 private:
  [[noreturn]] void bad(const std::string& reason) {
    throw Error(path_ + ": frame " + std::to_string(read_ + 1) + ": " + reason);
  }
  std::string path_;
  ImageLimits limits_;
  FileBytes file_;
  std::vector<std::uint8_t> ihdr_, header_;
  std::size_t at_ = 8;
  RasterImage canvas_;
  int read_ = 0;
};

// Takes size, rate and frame count from the opened VideoFrames. luma_ is a member so that one
// buffer serves all frames.
class VideoReader final : public AnimationReader {
 public:
  VideoReader(const std::string& path, const ImageLimits& limits) : path_(path), video_(path) {
    width_ = video_.width();
    height_ = video_.height();
    fps_ = video_.fps();
    frames_ = video_.frame_count();
    check_size(path, width_, height_, limits);
  }
  bool next(RasterImage& frame) override {
    frame.width = width_;
    frame.height = height_;
    frame.channels = 1;
    frame.max_value = 65535;
    if (!video_.next(luma_)) {
      return false;
    }
    frame.samples.resize(luma_.size());
    std::copy(luma_.begin(), luma_.end(), frame.samples.begin());
    return true;
  }

 private:
  std::string path_;
  VideoFrames video_;
  std::vector<std::uint16_t> luma_;
};

// The first bytes of the containers videos come in (MP4 and QuickTime, Matroska and WebM, AVI,
// WAV, Ogg, FLV, MPEG program streams, Y4M, ASF; transport streams go by their name).
bool video_signature(const std::uint8_t* b, std::size_t n) {
  const auto at = [&](const char* text, std::size_t k, std::size_t offset = 0) {
    return n >= offset + k && std::memcmp(b + offset, text, k) == 0;
  };
  // ftyp follows a 4-byte box size, hence offset 4. RIFF alone does not decide, as WebP uses it
  // too; the form name at offset 8 does.
  return at("ftyp", 4, 4) || at("\x1A\x45\xDF\xA3", 4) ||
         (at("RIFF", 4) && (at("AVI ", 4, 8) || at("WAVE", 4, 8))) || at("OggS", 4) ||
         at("FLV", 3) || at("\0\0\x01\xBA", 4) || at("YUV4MPEG2", 9) || at("\x30\x26\xB2\x75", 4);
}

// Names that say video, for containers without a signature above (FFmpeg reads them by content).
bool video_extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // A slash after the last dot puts that dot in a folder's name, as in clips.mp4/take, so the file
  // has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string e = path.substr(dot + 1);
  for (char& c : e)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* video :
       {"mp4",  "m4v", "mov", "mkv", "webm", "avi", "ts",  "mts", "m2ts", "mpg",
        "mpeg", "flv", "ogv", "y4m", "wmv",  "3gp", "nut", "mxf", "h264", "hevc"})
    if (e == video) return true;
  return false;
}

}  // namespace

AnimationKind animation_kind(const std::string& path) {
  if (path == "-") return AnimationKind::none;
  // Read in small pieces with no buffer of its own: a still make pays for this look at its input.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AnimationKind::none;
  std::uint8_t b[32] = {};
  const auto read_at = [&](off_t at, std::size_t count) {
    const ssize_t n = pread(fd, b, count, at);
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };
  const std::size_t n = read_at(0, sizeof b);
  // Usable only while b still holds the file's first 32 bytes: the GIF and PNG walks below
  // overwrite b through read_at.
  const auto starts = [&](const char* text, std::size_t k, std::size_t at = 0) {
    return n >= at + k && std::memcmp(b + at, text, k) == 0;
  };
  AnimationKind kind = AnimationKind::none;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
    // An animation only with a second image: its blocks are walked by their lengths.
    std::uint8_t one = 0;
    const auto byte_at = [&](off_t where) { return pread(fd, &one, 1, where) == 1 ? one : -1; };
    // 6 signature bytes and a 7-byte screen descriptor, then the global colour table if flagged:
    // size bits of 7 give 3 x 256 = 768 bytes, putting the first block at 781.
    off_t at = 13 + (n > 10 && (b[10] & 0x80) ? 3 * (2 << (b[10] & 7)) : 0);
    const auto skip_sub_blocks = [&] {
      // Each sub-block is a length byte and that many bytes. A length of 0 ends the run, as does
      // -1 from a failed read; the last step goes past the 0.
      for (int length; (length = byte_at(at)) > 0;)
        at += 1 + length;
      ++at;
    };
    for (int images = 0; images < 2;) {
      const int block = byte_at(at);
      if (block == 0x21) {
        at += 2;
        skip_sub_blocks();
      } else if (block == 0x2C && read_at(at, 10) == 10) {
        // The 10-byte image descriptor, a local colour table if flagged and 1 byte of LZW code
        // size come before the image's sub-blocks.
        at += 10 + (b[9] & 0x80 ? 3 * (2 << (b[9] & 7)) : 0) + 1;
        skip_sub_blocks();
        ++images;
      } else {
        break;
      }
      if (images == 2) kind = AnimationKind::gif;
    }
  } else if (starts("RIFF", 4) && starts("WEBP", 4, 8)) {
    // VP8X's flags hold the animation bit.
    kind = starts("VP8X", 4, 12) && n > 20 && (b[20] & 0x02) ? AnimationKind::webp
                                                             : AnimationKind::none;
  } else if (starts("\x89PNG\r\n\x1a\n", 8)) {
    // acTL comes before the first IDAT: the chunks' headers up to there.
    kind = AnimationKind::none;
    // Only a chunk's length and type are read; adding 12 + length jumps over its data and CRC to
    // the next chunk.
    for (off_t at = 8; read_at(at, 8) == 8;) {
      if (std::memcmp(b + 4, "acTL", 4) == 0) {
        kind = AnimationKind::apng;
        break;
      }
      if (std::memcmp(b + 4, "IDAT", 4) == 0) break;
      at += 12 + static_cast<off_t>(get32(b));
    }
  } else if (video_signature(b, n) || video_extension(path)) {
    kind = AnimationKind::video;
  }
  close(fd);
  return kind;
}

std::unique_ptr<AnimationReader> open_animation_reader(const std::string& path, AnimationKind kind,
                                                       const ImageLimits& limits) {
  switch (kind) {
    case AnimationKind::gif:
      return codecs().open_gif_reader(path, limits);
    case AnimationKind::webp:
      return codecs().open_webp_reader(path, limits);
    case AnimationKind::apng:
      return std::make_unique<ApngReader>(path, limits);
    case AnimationKind::video:
      return std::make_unique<VideoReader>(path, limits);
    case AnimationKind::none:
      break;
  }
  throw Error(path + ": not an animation");
}

}  // namespace rdot
