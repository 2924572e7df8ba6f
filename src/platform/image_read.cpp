#include "platform/image_read.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/worker_threads.h"
#include "platform/image_formats.h"

namespace rdot {
namespace {

[[noreturn]] void fail(const std::string& message) {
  throw ImageError(message);
}

// Refuses an empty image or one over the limit; called before any sample is allocated.
void check_size(std::int64_t width, std::int64_t height, const ImageLimits& limits) {
  if (width <= 0 || height <= 0) {
    fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels: it has no pixels");
  }
  if (width > limits.max_pixels || height > limits.max_pixels ||
      width * height > limits.max_pixels) {
    fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, over the limit of " + std::to_string(limits.max_pixels) + " pixels");
  }
}

// ---- Netpbm -------------------------------------------------------------------------------------

bool pnm_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A reading position in the bytes of a Netpbm file.
class PnmCursor {
 public:
  explicit PnmCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }
  const std::uint8_t* here() const { return bytes_.data() + at_; }
  void advance(std::size_t n) { at_ += n; }

  // Skips white space and comments (from '#' to the end of the line).
  void skip_space() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r')
          ++at_;
      } else if (pnm_space(bytes_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }

  // An unsigned decimal number after optional space and comments; `what` names it in errors.
  std::int64_t number(const char* what) {
    skip_space();
    if (at_ == bytes_.size()) fail(std::string("truncated header: no ") + what);
    if (bytes_[at_] < '0' || bytes_[at_] > '9') {
      fail(std::string("bad header: the ") + what + " is not a number");
    }
    std::int64_t value = 0;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      value = value * 10 + (bytes_[at_++] - '0');
      if (value > (std::int64_t{1} << 40))
        fail(std::string("bad header: the ") + what + " is too large");
    }
    return value;
  }

  // The single white-space byte that ends a binary header.
  void end_of_header() {
    if (at_ == bytes_.size()) fail("truncated: no image data after the header");
    if (!pnm_space(bytes_[at_])) fail("bad header: no white space after the last number");
    ++at_;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

int checked_maxval(std::int64_t maxval) {
  if (maxval < 1 || maxval > 65535) {
    fail("bad header: maxval " + std::to_string(maxval) + " is outside 1..65535");
  }
  return static_cast<int>(maxval);
}

RasterImage blank_image(std::int64_t width, std::int64_t height, int channels, int max_value,
                        const ImageLimits& limits) {
  check_size(width, height, limits);
  RasterImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = channels;
  image.max_value = max_value;
  image.samples.resize(static_cast<std::size_t>(width * height * channels));
  return image;
}

// The largest of count bytes, and of count big-endian byte pairs: in blocks of a fixed size with
// one running maximum a lane, so that the compiler vectorizes them.
constexpr std::size_t lanes = 32;

std::uint8_t largest_byte(const std::uint8_t* __restrict p, std::size_t count) {
  std::uint8_t most[lanes] = {};
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    for (std::size_t k = 0; k < lanes; ++k)
      most[k] = p[i + k] > most[k] ? p[i + k] : most[k];
  }
  for (; i < count; ++i)
    most[0] = p[i] > most[0] ? p[i] : most[0];
  return *std::max_element(most, most + lanes);
}

std::uint16_t largest_pair(const std::uint8_t* __restrict p, std::size_t count) {
  std::uint16_t most[lanes] = {};
  const auto at = [p](std::size_t j) {
    return static_cast<std::uint16_t>(p[2 * j] << 8 | p[2 * j + 1]);
  };
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    for (std::size_t k = 0; k < lanes; ++k)
      most[k] = at(i + k) > most[k] ? at(i + k) : most[k];
  }
  for (; i < count; ++i)
    most[0] = at(i) > most[0] ? at(i) : most[0];
  return *std::max_element(most, most + lanes);
}

// The samples' bytes after a binary header: 1 byte a sample (maxval < 256) or 2, big-endian.
PackedSamples packed_samples(PnmCursor& in, std::int64_t width, std::int64_t height, int channels,
                             int max_value) {
  PackedSamples packed;
  packed.width = static_cast<int>(width);
  packed.height = static_cast<int>(height);
  packed.channels = channels;
  packed.max_value = max_value;
  const std::size_t per = max_value < 256 ? 1 : 2;
  const std::size_t count = static_cast<std::size_t>(width * height * channels);
  if (in.remaining() / per < count) fail("truncated image data");
  packed.bytes = std::span(in.here(), count * per);
  in.advance(count * per);
  // A maxval of 255 or 65535 admits every sample.
  if ((per == 1 && max_value < 255 && largest_byte(packed.bytes.data(), count) > max_value) ||
      (per == 2 && max_value < 65535 && largest_pair(packed.bytes.data(), count) > max_value)) {
    fail("a sample is above the maxval");
  }
  return packed;
}

// Checked packed samples widened to 16 bits.
RasterImage unpack_samples(const PackedSamples& packed, const ImageLimits& limits) {
  RasterImage image =
      blank_image(packed.width, packed.height, packed.channels, packed.max_value, limits);
  const std::uint8_t* p = packed.bytes.data();
  std::uint16_t* out = image.samples.data();
  const std::size_t count = image.samples.size();
  if (packed.max_value < 256) {
    std::copy(p, p + count, out);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
  }
  return image;
}

void read_plain_samples(PnmCursor& in, RasterImage& image) {
  for (std::uint16_t& sample : image.samples) {
    in.skip_space();
    if (in.remaining() == 0) fail("truncated image data");
    const std::int64_t value = in.number("sample");
    if (value > image.max_value) fail("a sample is above the maxval");
    sample = static_cast<std::uint16_t>(value);
  }
}

// Plain PBM: one character per bit, white space between them optional; 1 is black.
void read_plain_bits(PnmCursor& in, RasterImage& image) {
  for (std::uint16_t& sample : image.samples) {
    in.skip_space();
    if (in.remaining() == 0) fail("truncated image data");
    const std::uint8_t c = *in.here();
    if (c != '0' && c != '1') fail("bad image data: a PBM bit is neither 0 nor 1");
    sample = c == '1' ? 0 : 1;
    in.advance(1);
  }
}

// Raw PBM: rows of bits packed from the most significant bit, each row padded to whole bytes.
void read_raw_bits(PnmCursor& in, RasterImage& image) {
  const std::size_t row_bytes = (static_cast<std::size_t>(image.width) + 7) / 8;
  const std::size_t height = static_cast<std::size_t>(image.height);
  if (in.remaining() / row_bytes < height) fail("truncated image data");
  const std::uint8_t* p = in.here();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
      const bool black = (p[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
      image.samples[y * image.width + x] = black ? 0 : 1;
    }
  }
  in.advance(row_bytes * height);
}

PackedSamples decode_pam(PnmCursor& in, const ImageLimits& limits) {
  std::optional<std::int64_t> width, height, depth, maxval;
  for (;;) {
    // One header line: a keyword and its value, a comment, or a blank line.
    while (in.remaining() > 0 && pnm_space(*in.here()))
      in.advance(1);
    if (in.remaining() == 0) fail("truncated PAM header: no ENDHDR");
    const char* line = reinterpret_cast<const char*>(in.here());
    std::size_t length = 0;
    while (length < in.remaining() && line[length] != '\n')
      ++length;
    std::string_view text(line, length);
    if (length == in.remaining()) fail("truncated PAM header: no ENDHDR");
    in.advance(length + 1);
    if (text.starts_with('#')) continue;
    const std::size_t key_end = std::min(text.find_first_of(" \t\r"), text.size());
    const std::string_view key = text.substr(0, key_end);
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") continue;  // the depth alone says how to read the samples
    std::optional<std::int64_t>* field = key == "WIDTH"    ? &width
                                         : key == "HEIGHT" ? &height
                                         : key == "DEPTH"  ? &depth
                                         : key == "MAXVAL" ? &maxval
                                                           : nullptr;
    if (field == nullptr)
      fail("bad PAM header: unknown line '" + std::string(key.substr(0, 20)) + "'");
    const std::string value_text(text.substr(key_end));
    const std::span<const std::uint8_t> value_bytes(
        reinterpret_cast<const std::uint8_t*>(value_text.data()), value_text.size());
    PnmCursor value(value_bytes);
    *field = value.number(std::string(key).c_str());
    value.skip_space();
    if (value.remaining() != 0) fail("bad PAM header: extra text after " + std::string(key));
  }
  if (!width || !height || !depth || !maxval) {
    fail("bad PAM header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed");
  }
  if (*depth < 1 || *depth > 4) {
    fail("PAM depth " + std::to_string(*depth) + " is not supported (1 to 4 channels)");
  }
  const int max_value = checked_maxval(*maxval);
  check_size(*width, *height, limits);
  return packed_samples(in, *width, *height, static_cast<int>(*depth), max_value);
}

// A Netpbm file from its magic number on: the packed samples of a binary PGM, PPM or PAM file, or
// the decoded image of a PBM or plain one.
struct PnmContents {
  std::optional<PackedSamples> packed;
  RasterImage image;
};

PnmContents decode_pnm(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  PnmCursor in(bytes);
  const char kind = static_cast<char>(bytes[1]);
  in.advance(2);
  if (in.remaining() == 0 || !pnm_space(*in.here()))
    fail("bad header: nothing after the magic number");
  if (kind == '7') return {decode_pam(in, limits), {}};

  const bool bits = kind == '1' || kind == '4';
  const bool plain = kind <= '3';
  const int channels = kind == '3' || kind == '6' ? 3 : 1;
  const std::int64_t width = in.number("width");
  const std::int64_t height = in.number("height");
  check_size(width, height, limits);
  const int max_value = bits ? 1 : checked_maxval(in.number("maxval"));
  if (!plain) in.end_of_header();
  if (!plain && !bits) return {packed_samples(in, width, height, channels, max_value), {}};
  PnmContents contents;
  contents.image = blank_image(width, height, channels, max_value, limits);
  if (bits) {
    plain ? read_plain_bits(in, contents.image) : read_raw_bits(in, contents.image);
  } else {
    read_plain_samples(in, contents.image);
  }
  return contents;
}

bool is_netpbm(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// ---- PNG ----------------------------------------------------------------------------------------
//
// libpng reports errors by calling an error function that must not return; ours longjmps back to
// the setjmp in the phase that was running. Only plain data lives in the frames between (the phases
// and the callbacks below hold no C++ object), so nothing is skipped that needs destroying, and the
// read struct is destroyed by the caller's guard afterwards.

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  char message[200];
  bool out_of_memory;  // an allocation of libpng's failed
};

// libpng's allocations, through malloc as its own are, noting a failure: libpng reports it as an
// error of the file, which it is not.
png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) static_cast<PngSource*>(png_get_mem_ptr(png))->out_of_memory = true;
  return block;
}

void png_release(png_structp, png_voidp block) {
  std::free(block);
}

void png_on_error(png_structp png, png_const_charp message) {
  PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_read(png_structp png, png_bytep out, std::size_t length) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int colour_type;
  bool has_trns;
};

// Reads the chunks before the image data. Returns false after a libpng error.
bool png_read_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->colour_type = png_get_color_type(png, info);
  header->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets up the expansion to 8 or 16 bits per sample and reads every row (all passes of an
// interlaced image) through rows. Returns false after a libpng error or when a row's size is not
// row_bytes.
bool png_read_pixels(png_structp png, png_infop info, png_bytep* rows, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != row_bytes) {
    std::snprintf(static_cast<PngSource*>(png_get_error_ptr(png))->message,
                  sizeof(PngSource::message), "unexpected row size");
    return false;
  }
  png_read_image(png, rows);
  return true;
}

RasterImage decode_png(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  PngSource source{bytes.data(), bytes.size(), 0, {}, false};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, png_on_error,
                                             png_on_warning, &source, png_allocate, png_release);
  if (png == nullptr) throw std::bad_alloc();  // its only cause
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_read_struct(png, info, nullptr); }
  } guard{&png, &info};
  if (info == nullptr) throw std::bad_alloc();
  png_set_read_fn(png, &source, png_on_read);
  // Our own pixel limit governs the size, not libpng's default of a million pixels a side.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);

  PngHeader header{};
  const auto failed = [&source] {
    if (source.out_of_memory) throw std::bad_alloc();
    fail(std::string("bad PNG: ") + source.message);
  };
  if (!png_read_header(png, info, &header)) failed();
  check_size(header.width, header.height, limits);

  int channels = 0;
  switch (header.colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      channels = header.has_trns ? 2 : 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_RGB:
      channels = header.has_trns ? 4 : 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      fail("bad PNG: unknown colour type");
  }
  const bool sixteen = header.bit_depth == 16;
  RasterImage image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.channels = channels;
  image.max_value = sixteen ? 65535 : 255;
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * channels;
  image.samples.resize(row_samples * image.height);

  // libpng writes each row into the storage of that row's own samples: 16-bit rows fill it
  // exactly (big-endian byte pairs), 8-bit rows its second half. Both are then widened in place,
  // front to back, which never overwrites a byte before it has been read.
  std::uint8_t* storage = reinterpret_cast<std::uint8_t*>(image.samples.data());
  const std::size_t row_bytes = row_samples * (sixteen ? 2 : 1);
  std::vector<png_bytep> rows(image.height);
  for (std::size_t y = 0; y < rows.size(); ++y)
    rows[y] = storage + y * row_samples * 2 + (sixteen ? 0 : row_samples);
  if (!png_read_pixels(png, info, rows.data(), row_bytes)) failed();
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::uint16_t* out = image.samples.data() + y * row_samples;
    const std::uint8_t* in = rows[y];
    for (std::size_t i = 0; i < row_samples; ++i) {
      out[i] = sixteen ? static_cast<std::uint16_t>(in[2 * i] << 8 | in[2 * i + 1]) : in[i];
    }
  }
  return image;
}

}  // namespace

RasterImage decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0) {
    return decode_png(bytes, limits);
  }
  if (is_netpbm(bytes)) {
    PnmContents contents = decode_pnm(bytes, limits);
    return contents.packed ? unpack_samples(*contents.packed, limits) : std::move(contents.image);
  }
  if (std::optional<RasterImage> image = decode_other_format(bytes, limits))
    return std::move(*image);
  if (bytes.empty()) fail("not an image: the file is empty");
  fail(std::string("not an image: not ") + image_formats_read);
}

std::optional<PackedSamples> find_packed_samples(std::span<const std::uint8_t> bytes,
                                                 const ImageLimits& limits) {
  if (!is_netpbm(bytes) || (bytes[1] != '5' && bytes[1] != '6' && bytes[1] != '7')) {
    return std::nullopt;
  }
  return decode_pnm(bytes, limits).packed;
}

namespace {

// Reads the size bytes of a regular file (its offset left at 0) into out with several threads
// at once, each its own part by pread(2), when the file is large enough to share out (256 KiB a
// part at least). True when every part was read whole and the file ends there; false (the
// reader then starts again from the beginning, one read after another) when it was not shared
// out, or an error, a shorter or a longer file came up.
bool read_in_parts(int fd, std::uint8_t* out, std::size_t size, int threads) {
  const std::size_t parts = std::min<std::size_t>(std::max(threads, 1), size >> 18);
  if (parts < 2) return false;
  std::atomic<bool> whole{true};
  run_on_threads(static_cast<int>(parts), [&](int part) {
    std::size_t at = size * part / parts;
    const std::size_t end = size * (part + 1) / parts;
    while (at < end && whole) {
      const ssize_t got = ::pread(fd, out + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) whole = false;
      at += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  });
  std::uint8_t more;
  return whole && ::pread(fd, &more, 1, static_cast<off_t>(size)) == 0;
}

}  // namespace

FileBytes read_file_bytes(const std::string& path_or_dash, const ImageLimits& limits, int threads) {
  const bool standard_input = path_or_dash == "-";
  FileBytes file;
  file.name = standard_input ? "standard input" : path_or_dash;
  const int fd = standard_input ? STDIN_FILENO : ::open(path_or_dash.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImageError("cannot open " + file.name + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    bool owned;
    ~Closer() {
      if (owned) ::close(fd);
    }
  } closer{fd, !standard_input};

  // A regular file is read into a buffer of its size and one byte more (to see it end); anything
  // else into a buffer that doubles as it fills. One byte over the limit is one too many.
  const std::size_t too_many = static_cast<std::size_t>(limits.max_file_bytes) + 1;
  struct stat status {};
  std::size_t capacity = std::size_t{1} << 20;
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) capacity = static_cast<std::size_t>(status.st_size) + 1;
  capacity = std::min(capacity, too_many);
  file.data.reset(new std::uint8_t[capacity]);
  // Standard input may be a file read from the middle: only files opened here go in parts.
  if (regular && !standard_input && capacity < too_many &&
      read_in_parts(fd, file.data.get(), capacity - 1, threads)) {
    file.size = capacity - 1;
    return file;
  }
  for (;;) {
    if (file.size == capacity) {
      if (capacity == too_many) break;
      const std::size_t larger = std::min(capacity * 2, too_many);
      std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
      std::memcpy(grown.get(), file.data.get(), file.size);
      file.data = std::move(grown);
      capacity = larger;
    }
    const ssize_t got = ::read(fd, file.data.get() + file.size, capacity - file.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ImageError("cannot read " + file.name + ": " + std::strerror(errno));
    if (got == 0) break;
    file.size += static_cast<std::size_t>(got);
  }
  if (file.size == too_many) {
    throw ImageError(file.name + ": larger than the input limit of " +
                     std::to_string(limits.max_file_bytes) + " bytes");
  }
  return file;
}

RasterImage read_image_file(const std::string& path_or_dash, const ImageLimits& limits) {
  const FileBytes file = read_file_bytes(path_or_dash, limits);
  try {
    return decode_image(file.bytes(), limits);
  } catch (const ImageError& error) {
    throw ImageError(file.name + ": " + error.what());
  }
}

}  // namespace rdot
