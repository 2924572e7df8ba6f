#include "platform/image_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/error.h"
#include "base/uncleared_vector.h"
#include "base/worker_threads.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Appends a chunk whose data is the given parts, one after another.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4],
               std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t length = 0;
  for (const auto part : parts)
    length += part.size();
  put32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  for (const auto part : parts)
    out.insert(out.end(), part.begin(), part.end());
  // libdeflate's CRC-32 and Adler-32 are zlib's, vectorized.
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Samples a pixel: grey and alpha two, RGB three.
std::size_t samples_per_pixel(PixelKind kind) {
  return kind == PixelKind::rgb                                             ? 3
         : kind == PixelKind::grey_alpha || kind == PixelKind::grey_alpha16 ? 2
                                                                            : 1;
}

int bit_depth_for(const ImageView& image) {
  if (image.kind == PixelKind::grey16 || image.kind == PixelKind::grey_alpha16) return 16;
  if (image.kind != PixelKind::indexed) return 8;
  const std::size_t n = image.palette.size();
  return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

std::size_t row_bytes_for(const ImageView& image, int bits) {
  const std::size_t samples = static_cast<std::size_t>(image.width) * samples_per_pixel(image.kind);
  return 1 + (samples * bits + 7) / 8;
}

std::size_t bytes_per_pixel(PixelKind kind) {
  const bool sixteen = kind == PixelKind::grey16 || kind == PixelKind::grey_alpha16;
  return samples_per_pixel(kind) * (sixteen ? 2 : 1);
}

// One row in PNG form: filter type 0 and the samples, packed most significant bits first.
void pack_row(const ImageView& image, int bits, int y, std::uint8_t* out) {
  const std::size_t samples = static_cast<std::size_t>(image.width) * bytes_per_pixel(image.kind);
  const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * samples;
  *out++ = 0;
  if (bits >= 8) {
    std::memcpy(out, in, samples);
    return;
  }
  const int per_byte = 8 / bits;
  const std::size_t whole = samples / per_byte;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight 1-bit or four 2-bit indices, loaded as one word, meet in its top byte when multiplied
    // by a constant with one bit a lane (the products never overlap or carry).
    if (bits == 1) {
      for (; i < whole; ++i) {
        std::uint64_t w;
        std::memcpy(&w, in + 8 * i, 8);
        out[i] = static_cast<std::uint8_t>((w * 0x8040201008040201u) >> 56);
      }
    } else if (bits == 2) {
      for (; i < whole; ++i) {
        std::uint32_t w;
        std::memcpy(&w, in + 4 * i, 4);
        out[i] = static_cast<std::uint8_t>((w * 0x40100401u) >> 24);
      }
    }
  }
  for (; i < whole; ++i) {
    unsigned byte = 0;
    for (int k = 0; k < per_byte; ++k)
      byte = (byte << bits) | in[i * per_byte + k];
    out[i] = static_cast<std::uint8_t>(byte);
  }
  if (const std::size_t rest = samples - whole * per_byte; rest > 0) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < rest; ++k)
      byte = (byte << bits) | in[whole * per_byte + k];
    out[whole] = static_cast<std::uint8_t>(byte << (bits * (per_byte - rest)));
  }
}

struct Band {
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;
  std::size_t raw_size = 0;
  bool ok = true;
};

// zlib's deflate keeps its 32 KiB window in a buffer of twice that and, once the input reaches
// the buffer's end less the look-ahead it needs (262 bytes), slides the buffer and rewrites every
// hash entry: at level 1 that slide costs a quarter of the compression. Bands of rows that fit in
// the buffer never slide, and give bands enough to share among many threads (33 at 3840 x 2160
// with 2-bit rows) for a few hundred bytes more in all.
constexpr std::size_t band_bytes_limit = 2 * 32768 - 512;

// What one compressing thread keeps from band to band: the deflate state and two buffers, so
// that bands cost no fresh memory (and no page faults) beyond their compressed bytes. Level 1,
// 32 KiB window, the largest memory level: its 64 Ki-entry hash costs more to clear for every
// band than the default's but keeps apart the few byte values of 1- and 2-bit rows (with the
// default, two-colour stereograms come out 9% larger).
class BandCompressor {
 public:
  // zlib's state goes into arena (arena_bytes) as far as it fits, else to malloc: the arenas of
  // all the threads are one block, which a large one gets on huge pages.
  explicit BandCompressor(std::uint8_t* arena = nullptr, std::size_t arena_bytes = 0)
      : arena_{arena, arena_bytes, 0} {
    stream_.zalloc = &BandCompressor::allocate;
    stream_.zfree = &BandCompressor::release;
    stream_.opaque = &arena_;
    // zlib that finds no memory for its state is the caller's out of memory, not a fault of the
    // picture.
    const int started = deflateInit2(&stream_, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    if (started == Z_MEM_ERROR) throw std::bad_alloc();
    ok_ = started == Z_OK;
  }
  ~BandCompressor() {
    if (ok_) deflateEnd(&stream_);
  }
  BandCompressor(const BandCompressor&) = delete;
  BandCompressor& operator=(const BandCompressor&) = delete;

  // Raw deflate of one band; all but the last end in a sync flush, so the streams can be joined.
  void compress(const ImageView& image, int bits, int first_row, int rows, bool last, Band& band) {
    const std::size_t row_bytes = row_bytes_for(image, bits);
    raw_.resize(row_bytes * rows);
    for (int r = 0; r < rows; ++r)
      pack_row(image, bits, first_row + r, raw_.data() + r * row_bytes);
    band.raw_size = raw_.size();
    band.adler = libdeflate_adler32(1, raw_.data(), raw_.size());
    if (!ok_ || deflateReset(&stream_) != Z_OK) {
      band.ok = false;
      return;
    }
    out_.resize(std::max<std::size_t>(out_.size(), deflateBound(&stream_, raw_.size()) + 64));
    stream_.next_in = raw_.data();
    stream_.avail_in = static_cast<uInt>(raw_.size());
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) {
        band.ok = false;
        return;
      }
      if (last ? result == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out > 0)) break;
      const std::size_t used = out_.size() - stream_.avail_out;
      out_.resize(out_.size() * 2);
      stream_.next_out = out_.data() + used;
      stream_.avail_out = static_cast<uInt>(out_.size() - used);
    }
    band.deflated.assign(out_.begin(), out_.end() - stream_.avail_out);
  }

 private:
  struct Arena {
    std::uint8_t* start;
    std::size_t size;
    std::size_t used;
  };
  static voidpf allocate(voidpf opaque, uInt items, uInt size) {
    auto* arena = static_cast<Arena*>(opaque);
    const std::size_t bytes = (std::size_t{items} * size + 63) / 64 * 64;
    if (arena->start != nullptr && arena->size - arena->used >= bytes) {
      void* p = arena->start + arena->used;
      arena->used += bytes;
      return p;
    }
    return std::malloc(bytes);
  }
  static void release(voidpf opaque, voidpf p) {
    auto* arena = static_cast<Arena*>(opaque);
    const auto* at = static_cast<const std::uint8_t*>(p);
    if (arena->start != nullptr && at >= arena->start && at < arena->start + arena->size) return;
    std::free(p);
  }

  Arena arena_;
  z_stream stream_{};
  bool ok_ = false;
  // Sized without clearing: the packed rows fill raw_, deflate writes out_ before it is read.
  UnclearedVector<std::uint8_t> raw_;
  UnclearedVector<std::uint8_t> out_;
};

std::string latin1_safe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c < 32 || c > 126) c = '?';
  }
  return out;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return std::nullopt;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "png") return ImageFormat::png;
  if (extension == "pam") return ImageFormat::pam;
  if (extension == "ppm") return ImageFormat::ppm;
  if (extension == "pgm") return ImageFormat::pgm;
  return std::nullopt;
}

bool encode_png(ByteSink& sink, const ImageView& image, const ImageMetadata& metadata,
                int threads) {
  BandEncoder encoder(ImageFormat::png, {image.width, image.height, image.kind, image.palette},
                      metadata);
  const int bands = encoder.band_count();
  const int workers = std::clamp(threads, 1, bands);
  encoder.reserve(bands, workers);
  const std::size_t band_pixels =
      static_cast<std::size_t>(encoder.band_rows()) * image.width * bytes_per_pixel(image.kind);
  std::atomic<int> next{0};
  run_on_threads(workers, [&](int worker) {
    for (int b; (b = next.fetch_add(1)) < bands;) {
      const std::size_t from = band_pixels * b;
      encoder.encode(b, worker,
                     image.pixels.subspan(from, std::min(band_pixels, image.pixels.size() - from)));
    }
  });
  for (int b = 0; b < bands; ++b) {
    if (!encoder.write_next(sink)) return false;
  }
  return true;
}

namespace {

// Samples rescaled from 0-255 to 0-max_value, one byte each up to 255, else two (big-endian).
void rescaled_rows(const ImageView& image, int depth, int max_value,
                   std::vector<std::uint8_t>& out) {
  const int bytes = max_value > 255 ? 2 : 1;
  std::uint16_t levels[256];
  for (int v = 0; v < 256; ++v)
    levels[v] = static_cast<std::uint16_t>((v * max_value + 127) / 255);
  const std::size_t width = static_cast<std::size_t>(image.width);
  out.resize(width * depth * bytes * image.height);
  std::uint8_t* to = out.data();
  const auto put = [&](std::uint8_t v) {
    if (bytes == 2) *to++ = static_cast<std::uint8_t>(levels[v] >> 8);
    *to++ = static_cast<std::uint8_t>(levels[v]);
  };
  for (std::size_t i = 0; i < width * image.height; ++i) {
    Rgb c;
    if (image.kind == PixelKind::rgb) {
      c = {image.pixels[3 * i], image.pixels[3 * i + 1], image.pixels[3 * i + 2]};
    } else if (image.kind == PixelKind::indexed) {
      c = image.pixels[i] < image.palette.size() ? image.palette[image.pixels[i]] : Rgb{};
    } else {
      c = {image.pixels[i], image.pixels[i], image.pixels[i]};
    }
    if (depth == 1) {
      put(c.red);
    } else {
      put(c.red), put(c.green), put(c.blue);
    }
  }
}

// The rows of image as the samples of a Netpbm file of the given depth and maxval.
void netpbm_rows(const ImageView& image, int depth, int max_value,
                 std::vector<std::uint8_t>& bytes) {
  // 16-bit grey: two bytes a sample, most significant first, as Netpbm stores them.
  if (image.kind == PixelKind::grey16) {
    bytes.assign(image.pixels.begin(), image.pixels.end());
    return;
  }
  if (max_value != 255) return rescaled_rows(image, depth, max_value, bytes);
  const std::size_t in_per_pixel = image.kind == PixelKind::rgb ? 3 : 1;
  if (static_cast<std::size_t>(depth) == in_per_pixel && image.kind != PixelKind::indexed) {
    bytes.assign(image.pixels.begin(), image.pixels.end());
    return;
  }
  // Each pixel is one 4-byte store of which the next pixel overwrites the fourth byte.
  std::uint32_t colours[256] = {};
  for (int i = 0; i < 256; ++i) {
    const Rgb c = image.kind == PixelKind::indexed
                      ? (i < static_cast<int>(image.palette.size()) ? image.palette[i] : Rgb{})
                      : Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(i)};
    const std::uint8_t rgb[4] = {c.red, c.green, c.blue, 0};
    std::memcpy(&colours[i], rgb, 4);
  }
  // Four pixels of at most four colours are one of 256 groups of 12 bytes, picked by their indices
  // packed into a byte (as for a 2-bit PNG row); each group is one 16-byte store of which the next
  // group overwrites the last four bytes.
  const bool by_groups = std::endian::native == std::endian::little &&
                         image.kind == PixelKind::indexed && image.palette.size() <= 4;
  struct Group {
    std::uint8_t bytes[16];
  };
  std::vector<Group> groups(by_groups ? 256 : 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (int k = 0; k < 4; ++k)
      std::memcpy(groups[g].bytes + 3 * k, &colours[(g >> (6 - 2 * k)) & 3], 4);
  }
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  bytes.resize(count * 3 + 16);
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* out = bytes.data();
  std::size_t i = 0;
  if (by_groups) {
    // Sixteen pixels a step, four groups. One product gathers the indices of eight pixels
    // (bytes of at most 3) into two group numbers, in bits 24-31 and 56-63, every other pair of
    // bits it makes falling apart from them; each is taken out as its group's byte offset.
    const auto* group_bytes = reinterpret_cast<const std::uint8_t*>(groups.data());
    const auto put_eight = [&](std::uint64_t w, std::uint8_t* to) {
      const std::uint64_t gathered = w * 0x40100401u;
      std::memcpy(to, group_bytes + ((gathered >> 20) & 0xFF0), 16);
      std::memcpy(to + 12, group_bytes + ((gathered >> 52) & 0xFF0), 16);
    };
    for (; i + 16 <= count; i += 16, out += 48) {
      std::uint64_t w[2];
      std::memcpy(w, in + i, 16);
      if (((w[0] | w[1]) & 0xFCFCFCFCFCFCFCFCu) != 0) break;  // an index of 4 or more
      put_eight(w[0], out);
      put_eight(w[1], out + 24);
    }
  }
  // Four pixels a step: one loop test for twelve bytes.
  for (; i + 4 <= count; i += 4, out += 12) {
    std::memcpy(out, &colours[in[i]], 4);
    std::memcpy(out + 3, &colours[in[i + 1]], 4);
    std::memcpy(out + 6, &colours[in[i + 2]], 4);
    std::memcpy(out + 9, &colours[in[i + 3]], 4);
  }
  for (; i < count; ++i, out += 3)
    std::memcpy(out, &colours[in[i]], 4);
  bytes.resize(count * 3);
}

// The samples a Netpbm pixel has.
int netpbm_depth(PixelKind kind, ImageFormat format) {
  return kind == PixelKind::grey16 || (kind == PixelKind::grey && format != ImageFormat::ppm) ? 1
                                                                                              : 3;
}

}  // namespace

bool encode_netpbm(ByteSink& sink, const ImageView& image, ImageFormat format, int max_value) {
  ImageMetadata metadata;
  metadata.max_value = max_value;
  BandEncoder encoder(format, {image.width, image.height, image.kind, image.palette}, metadata);
  encoder.reserve(1, 1);
  const std::size_t band_pixels =
      static_cast<std::size_t>(encoder.band_rows()) * image.width * bytes_per_pixel(image.kind);
  for (int b = 0; b < encoder.band_count(); ++b) {
    const std::size_t from = band_pixels * b;
    encoder.encode(b, 0,
                   image.pixels.subspan(from, std::min(band_pixels, image.pixels.size() - from)));
    if (!encoder.write_next(sink)) return false;
  }
  return true;
}

// zlib's deflate state at level 1, 32 KiB window and memory level 9, with room to spare.
constexpr std::size_t compressor_arena = std::size_t{448} << 10;

struct BandEncoder::Slot {
  std::vector<std::uint8_t> bytes;  // deflated (PNG) or the samples (Netpbm)
  uLong adler = 1;
  std::size_t raw_size = 0;
  bool ok = true;
};

struct BandEncoder::Worker {
  std::unique_ptr<BandCompressor> compressor;
};

BandEncoder::BandEncoder(ImageFormat format, const PictureShape& shape,
                         const ImageMetadata& metadata)
    : format_(format), shape_(shape), metadata_(metadata) {
  const ImageView view{shape.width, shape.height, shape.kind, shape.palette, {}};
  if (format == ImageFormat::png) {
    bits_ = bit_depth_for(view);
    row_bytes_ = row_bytes_for(view, bits_);
    // As many whole rows a band as fit in deflate's window buffer (at least one).
    band_rows_ =
        static_cast<int>(std::clamp<std::size_t>(band_bytes_limit / row_bytes_, 1, 1 << 20));
  } else {
    if (shape.kind == PixelKind::grey16) metadata_.max_value = 65535;
    row_bytes_ = static_cast<std::size_t>(shape.width) * netpbm_depth(shape.kind, format) *
                 (metadata_.max_value > 255 ? 2 : 1);
    // Bands of about 256 KiB, at most 64 rows: copies that cost little to hold.
    band_rows_ = static_cast<int>(std::clamp<std::size_t>((1 << 18) / row_bytes_, 1, 64));
  }
  band_rows_ = std::max(1, std::min(band_rows_, shape.height));
}

BandEncoder::~BandEncoder() = default;

std::size_t BandEncoder::worker_bytes() const {
  // zlib's state at level 1 and memory level 9, the packed band and its deflated bytes.
  return format_ == ImageFormat::png ? compressor_arena + 3 * band_bytes() : 0;
}

std::size_t BandEncoder::band_bytes() const {
  return row_bytes_ * static_cast<std::size_t>(band_rows_);
}

void BandEncoder::reserve(int in_flight, int workers) {
  slots_.resize(static_cast<std::size_t>(std::max(1, in_flight)));
  workers_.resize(static_cast<std::size_t>(std::max(1, workers)));
  if (format_ == ImageFormat::png) {
    // A megabyte or more is asked for as 4 MiB, so that the block is mapped on huge pages
    // (large_allocations.cpp), which fault in 2 MiB at a time.
    const std::size_t bytes = compressor_arena * workers_.size();
    arena_.reset(
        new std::uint8_t[bytes >= (std::size_t{1} << 20) ? std::max(bytes, std::size_t{4} << 20)
                                                         : bytes]);
  }
}

void BandEncoder::encode(int band, int worker, std::span<const std::uint8_t> pixels) {
  Slot& slot = slots_[static_cast<std::size_t>(band) % slots_.size()];
  slot.ok = true;
  const int first = band * band_rows_;
  const int rows = std::min(band_rows_, shape_.height - first);
  const ImageView view{shape_.width, rows, shape_.kind, shape_.palette, pixels};
  if (format_ != ImageFormat::png) {
    netpbm_rows(view, netpbm_depth(shape_.kind, format_), metadata_.max_value, slot.bytes);
    return;
  }
  Worker& w = workers_[static_cast<std::size_t>(worker)];
  if (!w.compressor) {
    w.compressor = std::make_unique<BandCompressor>(
        arena_.get() + compressor_arena * static_cast<std::size_t>(worker), compressor_arena);
  }
  Band result;
  result.deflated = std::move(slot.bytes);
  w.compressor->compress(view, bits_, 0, rows, band + 1 == band_count(), result);
  slot.bytes = std::move(result.deflated);
  slot.adler = result.adler;
  slot.raw_size = result.raw_size;
  slot.ok = result.ok;
}

bool BandEncoder::write_next(ByteSink& sink) {
  Slot& slot = slots_[static_cast<std::size_t>(next_) % slots_.size()];
  const bool first = next_ == 0;
  const bool last = next_ + 1 == band_count();
  ++next_;
  if (!slot.ok) return false;
  std::vector<std::uint8_t> out;
  if (format_ != ImageFormat::png) {
    if (first) {
      if (format_ == ImageFormat::pgm && shape_.kind != PixelKind::grey &&
          shape_.kind != PixelKind::grey16)
        return false;
      if (format_ == ImageFormat::ppm && shape_.kind == PixelKind::grey16) return false;
      if (samples_per_pixel(shape_.kind) == 2) return false;  // grey and alpha: PNG only
      const int max_value = metadata_.max_value;
      if (max_value < 1 || max_value > 65535) return false;
      const int depth = netpbm_depth(shape_.kind, format_);
      const std::string size = std::to_string(shape_.width) +
                               (format_ == ImageFormat::pam ? "\nHEIGHT " : " ") +
                               std::to_string(shape_.height);
      std::string header;
      if (format_ == ImageFormat::pam) {
        header = "P7\nWIDTH " + size + "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " +
                 std::to_string(max_value) + "\nTUPLTYPE " + (depth == 1 ? "GRAYSCALE" : "RGB") +
                 "\nENDHDR\n";
      } else {
        header = (depth == 1 ? "P5\n" : "P6\n") + size + "\n" + std::to_string(max_value) + "\n";
      }
      if (!sink.write(
              std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())))
        return false;
    }
    const bool ok = sink.write(slot.bytes);
    std::vector<std::uint8_t>().swap(slot.bytes);
    return ok;
  }
  if (first) {
    const ImageView view{shape_.width, shape_.height, shape_.kind, shape_.palette, {}};
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(std::begin(signature), std::end(signature));
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(shape_.width));
    put32(header, static_cast<std::uint32_t>(shape_.height));
    header.push_back(static_cast<std::uint8_t>(bits_));
    const bool alpha = view.kind == PixelKind::grey_alpha || view.kind == PixelKind::grey_alpha16;
    header.push_back(view.kind == PixelKind::indexed ? 3
                     : alpha                         ? 4
                     : view.kind == PixelKind::rgb   ? 2
                                                     : 0);
    header.insert(header.end(), {0, 0, 0});
    put_chunk(out, "IHDR", {header});
    if (view.kind == PixelKind::indexed) {
      std::vector<std::uint8_t> entries;
      for (const Rgb& c : view.palette)
        entries.insert(entries.end(), {c.red, c.green, c.blue});
      put_chunk(out, "PLTE", {entries});
    }
    if (metadata_.dpi > 0) {
      std::vector<std::uint8_t> phys;
      const auto per_metre = static_cast<std::uint32_t>(std::lround(metadata_.dpi / 0.0254));
      put32(phys, per_metre);
      put32(phys, per_metre);
      phys.push_back(1);
      put_chunk(out, "pHYs", {phys});
    } else if (metadata_.aspect_across > 0 && metadata_.aspect_down > 0) {
      std::vector<std::uint8_t> phys;
      put32(phys, metadata_.aspect_across);
      put32(phys, metadata_.aspect_down);
      phys.push_back(0);
      put_chunk(out, "pHYs", {phys});
    }
    for (const PngText& t : metadata_.texts) {
      std::string body = latin1_safe(t.keyword.substr(0, 79));
      body.push_back('\0');
      body += latin1_safe(t.text);
      put_chunk(out, "tEXt",
                {std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())});
    }
  }
  // zlib header (32 KiB window, fastest), the joined streams, the Adler-32 of all the rows.
  static constexpr std::uint8_t zlib_header[2] = {0x78, 0x01};
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.raw_size)));
  std::vector<std::uint8_t> check;
  if (last) put32(check, adler_);
  out.reserve(out.size() + slot.bytes.size() + 12 + 6 + (last ? 12 : 0));
  put_chunk(out, "IDAT", {std::span(zlib_header, first ? 2 : 0), slot.bytes, check});
  if (last) put_chunk(out, "IEND", {});
  std::vector<std::uint8_t>().swap(slot.bytes);
  return sink.write(out);
}

BufferedFileSink::~BufferedFileSink() = default;

bool BufferedFileSink::write(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t gather = std::size_t{1} << 20;
  if (gathered_.size() + bytes.size() > gather) flush();
  if (bytes.size() >= gather) {
    file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }
  if (gathered_.capacity() < gather) gathered_.reserve(gather);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return true;
}

void BufferedFileSink::flush() {
  if (!gathered_.empty()) {
    file_.write(
        std::string_view(reinterpret_cast<const char*>(gathered_.data()), gathered_.size()));
  }
  gathered_.clear();
}

void write_image(const std::string& path, ImageFormat format, const ImageView& image,
                 const ImageMetadata& metadata, int threads,
                 const std::vector<std::string>& inputs) {
  if (format == ImageFormat::pgm && image.kind != PixelKind::grey &&
      image.kind != PixelKind::grey16) {
    throw Error("cannot write " + path + ": PGM holds grey pictures only");
  }
  PendingFile file(path, {.inputs = inputs});
  FileSink sink(file);
  const bool encoded = format == ImageFormat::png
                           ? encode_png(sink, image, metadata, threads)
                           : encode_netpbm(sink, image, format, metadata.max_value);
  if (!encoded) file.fail("encoding failed");
  file.commit();
}

}  // namespace rdot
