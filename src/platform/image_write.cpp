#include "platform/image_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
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

int bit_depth_for(const ImageView& image) {
  if (image.kind == PixelKind::grey16) return 16;
  if (image.kind != PixelKind::indexed) return 8;
  const std::size_t n = image.palette.size();
  return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

std::size_t row_bytes_for(const ImageView& image, int bits) {
  const std::size_t samples =
      static_cast<std::size_t>(image.width) * (image.kind == PixelKind::rgb ? 3 : 1);
  return 1 + (samples * bits + 7) / 8;
}

std::size_t bytes_per_pixel(PixelKind kind) {
  return kind == PixelKind::rgb ? 3 : kind == PixelKind::grey16 ? 2 : 1;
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
  // Throws std::bad_alloc when zlib finds no memory for its state: the caller's out of memory,
  // not a fault of the picture.
  BandCompressor() {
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

bool encode(ByteSink& sink, const ImageView& image, ImageFormat format,
            const ImageMetadata& metadata, int threads) {
  return format == ImageFormat::png ? encode_png(sink, image, metadata, threads)
                                    : encode_netpbm(sink, image, format, metadata.max_value);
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
  // The file is put together in memory and written at once: one write(2) rather than three a
  // chunk.
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> file(std::begin(signature), std::end(signature));
  const int bits = bit_depth_for(image);
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(image.width));
  put32(header, static_cast<std::uint32_t>(image.height));
  header.push_back(static_cast<std::uint8_t>(bits));
  header.push_back(image.kind == PixelKind::indexed ? 3 : image.kind == PixelKind::rgb ? 2 : 0);
  header.insert(header.end(), {0, 0, 0});
  put_chunk(file, "IHDR", {header});
  if (image.kind == PixelKind::indexed) {
    std::vector<std::uint8_t> entries;
    for (const Rgb& c : image.palette)
      entries.insert(entries.end(), {c.red, c.green, c.blue});
    put_chunk(file, "PLTE", {entries});
  }
  if (metadata.dpi > 0) {
    std::vector<std::uint8_t> phys;
    const auto per_metre = static_cast<std::uint32_t>(std::lround(metadata.dpi / 0.0254));
    put32(phys, per_metre);
    put32(phys, per_metre);
    phys.push_back(1);
    put_chunk(file, "pHYs", {phys});
  } else if (metadata.aspect_across > 0 && metadata.aspect_down > 0) {
    std::vector<std::uint8_t> phys;
    put32(phys, metadata.aspect_across);
    put32(phys, metadata.aspect_down);
    phys.push_back(0);
    put_chunk(file, "pHYs", {phys});
  }
  for (const PngText& t : metadata.texts) {
    std::string body = latin1_safe(t.keyword.substr(0, 79));
    body.push_back('\0');
    body += latin1_safe(t.text);
    put_chunk(file, "tEXt",
              {std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())});
  }

  // As many whole rows a band as fit in deflate's window buffer (at least one).
  const std::size_t row_bytes = row_bytes_for(image, bits);
  const int band_rows =
      static_cast<int>(std::clamp<std::size_t>(band_bytes_limit / row_bytes, 1, 1 << 20));
  const int band_count = std::max(1, (image.height + band_rows - 1) / band_rows);
  std::vector<Band> bands(static_cast<std::size_t>(band_count));
  std::atomic<int> next{0};
  const auto worker = [&] {
    BandCompressor compressor;
    for (int b; (b = next.fetch_add(1)) < band_count;) {
      const int first = b * band_rows;
      compressor.compress(image, bits, first, std::min(band_rows, image.height - first),
                          b == band_count - 1, bands[b]);
    }
  };
  run_on_threads(std::min(threads, band_count), [&](int) { worker(); });

  // zlib header (32 KiB window, fastest), the joined streams, the Adler-32 of all the rows.
  std::size_t length = file.size() + 12 + 2 + 4;
  for (const Band& band : bands)
    length += 12 + band.deflated.size();
  file.reserve(length);
  static constexpr std::uint8_t zlib_header[2] = {0x78, 0x01};
  uLong adler = 1;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (!bands[b].ok) return false;
    adler = adler32_combine(adler, bands[b].adler, static_cast<z_off_t>(bands[b].raw_size));
    std::vector<std::uint8_t> check;
    if (b + 1 == bands.size()) put32(check, static_cast<std::uint32_t>(adler));
    put_chunk(file, "IDAT", {std::span(zlib_header, b == 0 ? 2 : 0), bands[b].deflated, check});
    std::vector<std::uint8_t>().swap(bands[b].deflated);
  }
  put_chunk(file, "IEND", {});
  return sink.write(file);
}

// Samples rescaled from 0-255 to 0-max_value, one byte each up to 255, else two (big-endian).
bool write_rescaled(ByteSink& sink, const ImageView& image, int depth, int max_value) {
  const int bytes = max_value > 255 ? 2 : 1;
  std::uint16_t levels[256];
  for (int v = 0; v < 256; ++v)
    levels[v] = static_cast<std::uint16_t>((v * max_value + 127) / 255);
  const std::size_t width = static_cast<std::size_t>(image.width);
  std::vector<std::uint8_t> row(width * depth * bytes);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* out = row.data();
    const auto put = [&](std::uint8_t v) {
      if (bytes == 2) *out++ = static_cast<std::uint8_t>(levels[v] >> 8);
      *out++ = static_cast<std::uint8_t>(levels[v]);
    };
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = width * y + x;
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
    if (!sink.write(row)) return false;
  }
  return true;
}

bool encode_netpbm(ByteSink& sink, const ImageView& image, ImageFormat format, int max_value) {
  if (image.kind == PixelKind::grey16) {
    // Two bytes a sample, most significant first, as Netpbm stores them.
    if (format == ImageFormat::ppm) return false;
    const std::string size = std::to_string(image.width) +
                             (format == ImageFormat::pam ? "\nHEIGHT " : " ") +
                             std::to_string(image.height);
    const std::string header =
        format == ImageFormat::pam
            ? "P7\nWIDTH " + size + "\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n"
            : "P5\n" + size + "\n65535\n";
    return sink.write(
               std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) &&
           sink.write(image.pixels);
  }
  const bool grey = image.kind == PixelKind::grey;
  if (format == ImageFormat::pgm && !grey) return false;
  if (max_value < 1 || max_value > 65535) return false;
  const int depth = grey && format != ImageFormat::ppm ? 1 : 3;
  std::string header;
  const std::string size = std::to_string(image.width) +
                           (format == ImageFormat::pam ? "\nHEIGHT " : " ") +
                           std::to_string(image.height);
  if (format == ImageFormat::pam) {
    header = "P7\nWIDTH " + size + "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " +
             std::to_string(max_value) + "\nTUPLTYPE " + (depth == 1 ? "GRAYSCALE" : "RGB") +
             "\nENDHDR\n";
  } else {
    header = (depth == 1 ? "P5\n" : "P6\n") + size + "\n" + std::to_string(max_value) + "\n";
  }
  if (!sink.write(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())))
    return false;
  if (max_value != 255) return write_rescaled(sink, image, depth, max_value);
  const std::size_t in_per_pixel = image.kind == PixelKind::rgb ? 3 : 1;
  if (static_cast<std::size_t>(depth) == in_per_pixel && image.kind != PixelKind::indexed) {
    return sink.write(image.pixels);
  }
  // Expanded a band of rows at a time, so the copy stays small; each pixel is one 4-byte store
  // of which the next pixel overwrites the fourth byte.
  std::uint32_t colours[256] = {};
  for (int i = 0; i < 256; ++i) {
    const Rgb c = image.kind == PixelKind::indexed
                      ? (i < static_cast<int>(image.palette.size()) ? image.palette[i] : Rgb{})
                      : Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(i)};
    const std::uint8_t bytes[4] = {c.red, c.green, c.blue, 0};
    std::memcpy(&colours[i], bytes, 4);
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
  const std::size_t width = static_cast<std::size_t>(image.width);
  constexpr int rows_per_write = 64;
  const std::size_t most = width * std::min(rows_per_write, image.height);
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[most * 3 + 4]);
  for (int y = 0; y < image.height; y += rows_per_write) {
    const int rows = std::min(rows_per_write, image.height - y);
    const std::size_t count = width * rows;
    const std::uint8_t* in = image.pixels.data() + width * y;
    std::uint8_t* out = buffer.get();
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
    if (!sink.write(std::span(buffer.get(), count * 3))) return false;
  }
  return true;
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
  if (!encode(sink, image, format, metadata, threads)) file.fail("encoding failed");
  file.commit();
}

}  // namespace rdot
