#include "platform/image_read.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/image_formats.h"

namespace rdot {
namespace {

[[noreturn]] void fail(const std::string& message) {
  throw Error(message);
}

// A failure to open or read the input: its message names the file already.
class InputFailure : public Error {
 public:
  using Error::Error;
};

std::int64_t side_limit(const ImageLimits& limits) {
  return std::min<std::int64_t>(limits.max_side > 0 ? limits.max_side : limits.max_pixels,
                                0x7fffffff);
}

std::int64_t whole_limit(const ImageLimits& limits) {
  return limits.max_whole_pixels > 0 ? std::min(limits.max_whole_pixels, limits.max_pixels)
                                     : limits.max_pixels;
}

// Refuses an empty image or one over the limit; called before any sample is allocated.
void check_size(std::int64_t width, std::int64_t height, std::int64_t max_pixels,
                std::int64_t max_side, std::int64_t max_width = 0) {
  if (width <= 0 || height <= 0) {
    fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels: it has no pixels");
  }
  if (width > max_pixels || height > max_pixels || width * height > max_pixels) {
    fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, over the limit of " + std::to_string(max_pixels) + " pixels");
  }
  if (width > max_side || height > max_side) {
    fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, a side over the limit of " + std::to_string(max_side) + " pixels");
  }
  if (max_width > 0 && width > max_width) {
    fail("the image is " + std::to_string(width) + " pixels wide, over the limit of " +
         std::to_string(max_width));
  }
}

// The input's bytes through a buffer that holds what the reader has asked for and not yet used:
// a file or standard input read as needed, or bytes in memory.
class ByteInput {
 public:
  explicit ByteInput(std::span<const std::uint8_t> bytes)
      : begin_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  ByteInput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) file_at_ = ::lseek(fd, 0, SEEK_CUR);
  }

  // For a regular file: its descriptor and the offset of here() in it, for reads at an offset
  // (pread), which leave the buffer alone; else -1.
  int file() const { return file_at_ >= 0 ? fd_ : -1; }
  std::int64_t offset() const {
    return file_at_ >= 0 ? file_at_ - static_cast<std::int64_t>(buffered()) : -1;
  }
  const std::string& name() const { return name_; }

  // Makes n bytes available at here(), or as many as the input has left. Returns how many.
  std::size_t ensure(std::size_t n) {
    if (buffered() >= n || fd_ < 0 || ended_) return std::min(n, buffered());
    const std::size_t kept = buffered();
    if (capacity_ < n) {
      const std::size_t capacity = std::max(n, std::size_t{1} << 16);
      std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity]);
      if (kept > 0) std::memcpy(larger.get(), begin_, kept);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    } else if (kept > 0 && begin_ != buffer_.get()) {
      std::memmove(buffer_.get(), begin_, kept);
    }
    begin_ = buffer_.get();
    end_ = begin_ + kept;
    while (buffered() < n) {
      const ssize_t got = ::read(fd_, const_cast<std::uint8_t*>(end_),
                                 capacity_ - static_cast<std::size_t>(end_ - begin_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InputFailure("cannot read " + name_ + ": " + std::strerror(errno));
      if (got == 0) {
        ended_ = true;
        break;
      }
      end_ += got;
      if (file_at_ >= 0) file_at_ += got;
    }
    return std::min(n, buffered());
  }
  // Copies the next n bytes into out, the buffered ones first and the rest read straight into
  // out. Returns how many there were.
  std::size_t read_into(std::uint8_t* out, std::size_t n) {
    std::size_t got = std::min(n, buffered());
    if (got > 0) std::memcpy(out, begin_, got);
    begin_ += got;
    while (got < n && fd_ >= 0 && !ended_) {
      const ssize_t more = ::read(fd_, out + got, n - got);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) throw InputFailure("cannot read " + name_ + ": " + std::strerror(errno));
      if (more == 0) ended_ = true;
      if (file_at_ >= 0) file_at_ += more;
      got += static_cast<std::size_t>(more);
    }
    return got;
  }
  const std::uint8_t* here() const { return begin_; }
  std::size_t buffered() const { return static_cast<std::size_t>(end_ - begin_); }
  void advance(std::size_t n) { begin_ += n; }
  int peek() { return ensure(1) == 0 ? -1 : *begin_; }

 private:
  int fd_ = -1;
  std::string name_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool ended_ = false;
  std::int64_t file_at_ = -1;  // a regular file's offset after the bytes read into the buffer
};

// What gives the rows of one kind of file.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual void read_row(std::uint16_t* samples) = 0;
  virtual const std::uint8_t* read_packed_row() { return nullptr; }
  virtual void read_packed_rows(int /*count*/, std::uint8_t* /*into*/) {}
  virtual bool reads_at() const { return false; }
  virtual void read_packed_rows_at(int /*first*/, int /*count*/, std::uint8_t* /*into*/) const {}
  virtual bool packed() const { return false; }
  virtual bool streamed() const { return true; }
  int width = 0, height = 0, channels = 0, max_value = 255;
};

// ---- Netpbm -------------------------------------------------------------------------------------

bool pnm_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reading the text of a Netpbm header or plain image.
class PnmCursor {
 public:
  explicit PnmCursor(ByteInput& in) : in_(in) {}

  // Skips white space and comments (from '#' to the end of the line).
  void skip_space() {
    for (int c; (c = in_.peek()) >= 0;) {
      if (c == '#') {
        while ((c = in_.peek()) >= 0 && c != '\n' && c != '\r')
          in_.advance(1);
      } else if (pnm_space(c)) {
        in_.advance(1);
      } else {
        break;
      }
    }
  }

  // An unsigned decimal number after optional space and comments; `what` names it in errors.
  std::int64_t number(const char* what) {
    skip_space();
    int c = in_.peek();
    if (c < 0) fail(std::string("truncated header: no ") + what);
    if (c < '0' || c > '9') fail(std::string("bad header: the ") + what + " is not a number");
    std::int64_t value = 0;
    while ((c = in_.peek()) >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      in_.advance(1);
      if (value > (std::int64_t{1} << 40))
        fail(std::string("bad header: the ") + what + " is too large");
    }
    return value;
  }

  // The single white-space byte that ends a binary header.
  void end_of_header() {
    const int c = in_.peek();
    if (c < 0) fail("truncated: no image data after the header");
    if (!pnm_space(c)) fail("bad header: no white space after the last number");
    in_.advance(1);
  }

  // One header line without its '\n'; false at the end of the input.
  bool line(std::string& text) {
    text.clear();
    for (int c; (c = in_.peek()) >= 0;) {
      in_.advance(1);
      if (c == '\n') return true;
      if (text.size() >= (std::size_t{1} << 16)) fail("bad PAM header: a line is too long");
      text.push_back(static_cast<char>(c));
    }
    return false;
  }

  ByteInput& input() { return in_; }
  const ByteInput& input() const { return in_; }

 private:
  ByteInput& in_;
};

int checked_maxval(std::int64_t maxval) {
  if (maxval < 1 || maxval > 65535) {
    fail("bad header: maxval " + std::to_string(maxval) + " is outside 1..65535");
  }
  return static_cast<int>(maxval);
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

enum class PnmKind { plain_bits, raw_bits, plain_samples, packed };

class PnmSource final : public RowSource {
 public:
  PnmSource(ByteInput& in, const ImageLimits& limits) : cursor_(in) {
    in.advance(1);  // 'P'
    const char kind = static_cast<char>(in.peek());
    in.advance(1);
    if (!pnm_space(in.peek())) fail("bad header: nothing after the magic number");
    if (kind == '7') {
      read_pam_header(limits);
    } else {
      const bool bits = kind == '1' || kind == '4';
      const bool plain = kind <= '3';
      channels = kind == '3' || kind == '6' ? 3 : 1;
      const std::int64_t w = cursor_.number("width");
      const std::int64_t h = cursor_.number("height");
      check_size(w, h, limits.max_pixels, side_limit(limits), limits.max_width);
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      max_value = bits ? 1 : checked_maxval(cursor_.number("maxval"));
      if (!plain) cursor_.end_of_header();
      kind_ = bits    ? (plain ? PnmKind::plain_bits : PnmKind::raw_bits)
              : plain ? PnmKind::plain_samples
                      : PnmKind::packed;
    }
    per_sample_ = max_value < 256 ? 1 : 2;
    if (kind_ == PnmKind::packed) data_at_ = cursor_.input().offset();
  }

  bool packed() const override { return kind_ == PnmKind::packed; }

  // Rows of a regular file read at their offsets, on any thread.
  bool reads_at() const override { return kind_ == PnmKind::packed && data_at_ >= 0; }
  void read_packed_rows_at(int first, int rows, std::uint8_t* into) const override {
    const std::size_t row = static_cast<std::size_t>(width) * channels * per_sample_;
    const std::size_t bytes = row * rows;
    const int fd = cursor_.input().file();
    const auto at = static_cast<off_t>(data_at_ + static_cast<std::int64_t>(row) * first);
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t more = ::pread(fd, into + got, bytes - got, at + static_cast<off_t>(got));
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) {
        throw InputFailure("cannot read " + cursor_.input().name() + ": " + std::strerror(errno));
      }
      if (more == 0) fail("truncated image data");
      got += static_cast<std::size_t>(more);
    }
    check_samples(into, bytes / per_sample_);
  }

  const std::uint8_t* read_packed_row() override {
    if (kind_ != PnmKind::packed) return nullptr;
    ByteInput& in = cursor_.input();
    const std::size_t count = static_cast<std::size_t>(width) * channels;
    const std::size_t bytes = count * per_sample_;
    if (in.ensure(bytes) < bytes) fail("truncated image data");
    const std::uint8_t* row = in.here();
    in.advance(bytes);
    check_samples(row, count);
    return row;
  }

  void read_packed_rows(int rows, std::uint8_t* into) override {
    const std::size_t count = static_cast<std::size_t>(width) * channels * rows;
    const std::size_t bytes = count * per_sample_;
    if (cursor_.input().read_into(into, bytes) < bytes) fail("truncated image data");
    check_samples(into, count);
  }

  void read_row(std::uint16_t* out) override {
    const std::size_t count = static_cast<std::size_t>(width) * channels;
    ByteInput& in = cursor_.input();
    switch (kind_) {
      case PnmKind::packed: {
        const std::uint8_t* p = read_packed_row();
        if (per_sample_ == 1) {
          std::copy(p, p + count, out);
        } else {
          for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
        }
        return;
      }
      case PnmKind::raw_bits: {
        // Bits packed from the most significant, each row padded to whole bytes; 1 is black.
        const std::size_t bytes = (count + 7) / 8;
        if (in.ensure(bytes) < bytes) fail("truncated image data");
        const std::uint8_t* p = in.here();
        for (std::size_t x = 0; x < count; ++x)
          out[x] = (p[x / 8] >> (7 - x % 8)) & 1 ? 0 : 1;
        in.advance(bytes);
        return;
      }
      case PnmKind::plain_bits:
        // One character a bit, white space between them optional.
        for (std::size_t x = 0; x < count; ++x) {
          cursor_.skip_space();
          const int c = in.peek();
          if (c < 0) fail("truncated image data");
          if (c != '0' && c != '1') fail("bad image data: a PBM bit is neither 0 nor 1");
          out[x] = c == '1' ? 0 : 1;
          in.advance(1);
        }
        return;
      case PnmKind::plain_samples:
        for (std::size_t x = 0; x < count; ++x) {
          cursor_.skip_space();
          if (in.peek() < 0) fail("truncated image data");
          const std::int64_t value = cursor_.number("sample");
          if (value > max_value) fail("a sample is above the maxval");
          out[x] = static_cast<std::uint16_t>(value);
        }
        return;
    }
  }

 private:
  void check_samples(const std::uint8_t* p, std::size_t count) const {
    // A maxval of 255 or 65535 admits every sample.
    if ((per_sample_ == 1 && max_value < 255 && largest_byte(p, count) > max_value) ||
        (per_sample_ == 2 && max_value < 65535 && largest_pair(p, count) > max_value)) {
      fail("a sample is above the maxval");
    }
  }

  void read_pam_header(const ImageLimits& limits) {
    std::optional<std::int64_t> w, h, depth, maxval;
    ByteInput& in = cursor_.input();
    std::string text;
    for (;;) {
      // One header line: a keyword and its value, a comment, or a blank line.
      while (pnm_space(in.peek()))
        in.advance(1);
      if (!cursor_.line(text)) fail("truncated PAM header: no ENDHDR");
      if (text.starts_with('#')) continue;
      const std::string_view view(text);
      const std::size_t key_end = std::min(view.find_first_of(" \t\r"), view.size());
      const std::string key(view.substr(0, key_end));
      if (key == "ENDHDR") break;
      if (key == "TUPLTYPE") continue;  // the depth alone says how to read the samples
      std::optional<std::int64_t>* field = key == "WIDTH"    ? &w
                                           : key == "HEIGHT" ? &h
                                           : key == "DEPTH"  ? &depth
                                           : key == "MAXVAL" ? &maxval
                                                             : nullptr;
      if (field == nullptr) fail("bad PAM header: unknown line '" + key.substr(0, 20) + "'");
      const std::string_view value_text = view.substr(key_end);
      ByteInput value_bytes(
          std::span(reinterpret_cast<const std::uint8_t*>(value_text.data()), value_text.size()));
      PnmCursor value(value_bytes);
      *field = value.number(key.c_str());
      value.skip_space();
      if (value_bytes.peek() >= 0) fail("bad PAM header: extra text after " + key);
    }
    if (!w || !h || !depth || !maxval) {
      fail("bad PAM header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed");
    }
    if (*depth < 1 || *depth > 4) {
      fail("PAM depth " + std::to_string(*depth) + " is not supported (1 to 4 channels)");
    }
    max_value = checked_maxval(*maxval);
    check_size(*w, *h, limits.max_pixels, side_limit(limits), limits.max_width);
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    channels = static_cast<int>(*depth);
    kind_ = PnmKind::packed;
  }

  PnmCursor cursor_;
  PnmKind kind_ = PnmKind::packed;
  std::size_t per_sample_ = 1;
  std::int64_t data_at_ = -1;  // the samples' offset in a regular file
};

// ---- PNG ----------------------------------------------------------------------------------------
//
// libpng reports errors by calling an error function that must not return; ours longjmps back to
// the setjmp in the phase that was running. Only plain data lives in the frames between (the phases
// and the callbacks below hold no C++ object), so nothing is skipped that needs destroying, and the
// read struct is destroyed by the source's destructor.

struct PngInput {
  ByteInput* input;
  char message[200];
  bool read_failed;    // the input itself failed: failure holds its message
  bool out_of_memory;  // an allocation of libpng's failed
  std::string failure;
};

// libpng's allocations, through malloc as its own are, noting a failure: libpng reports it as an
// error of the file, which it is not.
png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) static_cast<PngInput*>(png_get_mem_ptr(png))->out_of_memory = true;
  return block;
}

void png_release(png_structp, png_voidp block) {
  std::free(block);
}

void png_on_error(png_structp png, png_const_charp message) {
  PngInput* source = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Copies length bytes from the input; a failed read (a C++ exception, which must not cross
// libpng's frames) is kept and reported as an error.
bool png_copy(PngInput* source, png_bytep out, std::size_t length) noexcept {
  try {
    while (length > 0) {
      const std::size_t got = source->input->ensure(std::min<std::size_t>(length, 1 << 16));
      if (got == 0) return false;
      std::memcpy(out, source->input->here(), got);
      source->input->advance(got);
      out += got;
      length -= got;
    }
    return true;
  } catch (const std::exception& error) {
    source->read_failed = true;
    try {
      source->failure = error.what();
    } catch (...) {
    }
    return false;
  }
}

void png_on_read(png_structp png, png_bytep out, std::size_t length) {
  if (!png_copy(static_cast<PngInput*>(png_get_io_ptr(png)), out, length)) {
    png_error(png, "truncated file");
  }
}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int colour_type;
  bool has_trns;
  bool interlaced;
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
  header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  return true;
}

// Sets up the expansion to 8 or 16 bits per sample. Returns false after a libpng error or when a
// row's size is not row_bytes.
bool png_start_rows(png_structp png, png_infop info, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != row_bytes) {
    std::snprintf(static_cast<PngInput*>(png_get_error_ptr(png))->message,
                  sizeof(PngInput::message), "unexpected row size");
    return false;
  }
  return true;
}

bool png_next_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool png_all_rows(png_structp png, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

class PngSource final : public RowSource {
 public:
  PngSource(ByteInput& in, const ImageLimits& limits) {
    input_.input = &in;
    input_.message[0] = '\0';
    input_.read_failed = false;
    input_.out_of_memory = false;
    png_ = handles_.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &input_, png_on_error, png_on_warning,
                                 &input_, png_allocate, png_release);
    if (png_ == nullptr) throw std::bad_alloc();  // its only cause
    info_ = handles_.info = png_create_info_struct(png_);
    if (info_ == nullptr) throw std::bad_alloc();
    png_set_read_fn(png_, &input_, png_on_read);
    // Our own pixel limit governs the size, not libpng's default of a million pixels a side; but
    // no other chunk may claim more than a few megabytes, however large its length field says it
    // is, nor may a file hold more than a thousand of them. The chunks that libpng would hold
    // whole as their length says (texts, suggested palettes, colour profiles) say nothing about
    // the pixels: they are skipped unread, as they come.
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png_, 8 << 20);
    png_set_chunk_cache_max(png_, 1000);
    static constexpr png_byte skipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0iCCP";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, skipped, 5);

    PngHeader header{};
    if (!png_read_header(png_, info_, &header)) failed();
    check_size(header.width, header.height, limits.max_pixels, side_limit(limits),
               limits.max_width);
    if (header.interlaced) check_size(header.width, header.height, whole_limit(limits), 0x7fffffff);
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
    sixteen_ = header.bit_depth == 16;
    width = static_cast<int>(header.width);
    height = static_cast<int>(header.height);
    max_value = sixteen_ ? 65535 : 255;
    row_samples_ = static_cast<std::size_t>(width) * channels;
    if (!png_start_rows(png_, info_, row_samples_ * (sixteen_ ? 2 : 1))) failed();
    if (header.interlaced) {
      read_whole();
    } else {
      row_.reset(new std::uint8_t[row_samples_ * (sixteen_ ? 2 : 1)]);
    }
  }

  bool streamed() const override { return !whole_; }

  void read_row(std::uint16_t* out) override {
    if (whole_) {
      std::copy_n(whole_->data() + row_samples_ * next_++, row_samples_, out);
      return;
    }
    if (!png_next_row(png_, row_.get())) failed();
    widen(row_.get(), out);
  }

 private:
  [[noreturn]] void failed() {
    if (input_.out_of_memory) throw std::bad_alloc();
    if (input_.read_failed) throw InputFailure(input_.failure);
    fail(std::string("bad PNG: ") + input_.message);
  }

  void widen(const std::uint8_t* in, std::uint16_t* out) const {
    for (std::size_t i = 0; i < row_samples_; ++i)
      out[i] = sixteen_ ? static_cast<std::uint16_t>(in[2 * i] << 8 | in[2 * i + 1]) : in[i];
  }

  // An interlaced image: every pass read into the image's own samples. 16-bit rows fill a row's
  // storage exactly (big-endian byte pairs), 8-bit rows its second half; both are then widened in
  // place, front to back, which never overwrites a byte before it has been read.
  void read_whole() {
    whole_.emplace(row_samples_ * height);
    auto* storage = reinterpret_cast<std::uint8_t*>(whole_->data());
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y)
      rows[y] = storage + y * row_samples_ * 2 + (sixteen_ ? 0 : row_samples_);
    if (!png_all_rows(png_, rows.data())) failed();
    for (std::size_t y = 0; y < rows.size(); ++y)
      widen(rows[y], whole_->data() + y * row_samples_);
  }

  // Destroyed also when the constructor throws, once they exist.
  struct Handles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Handles() {
      if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
    }
  };
  PngInput input_{};
  Handles handles_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool sixteen_ = false;
  std::size_t row_samples_ = 0;
  std::unique_ptr<std::uint8_t[]> row_;
  std::optional<UnclearedVector<std::uint16_t>> whole_;
  std::size_t next_ = 0;
};

// ---- Other formats ------------------------------------------------------------------------------
//
// Formats whose libraries decode a whole image from its bytes: their bytes are read whole, up to
// the most that an image within the pixel limit can take, and decoded at once.

// A whole image as rows.
class WholeSource final : public RowSource {
 public:
  explicit WholeSource(RasterImage image) : image_(std::move(image)) {
    width = image_.width;
    height = image_.height;
    channels = image_.channels;
    max_value = image_.max_value;
  }
  bool streamed() const override { return false; }
  void read_row(std::uint16_t* out) override {
    const std::size_t count = static_cast<std::size_t>(width) * channels;
    std::copy_n(image_.samples.data() + count * next_++, count, out);
  }

 private:
  RasterImage image_;
  std::size_t next_ = 0;
};

// Whether the first bytes are those of a format read whole (image_formats.h).
bool read_whole_format(std::span<const std::uint8_t> first) {
  return is_jpeg(first) || is_webp(first) || is_gif(first) || is_tiff(first) || is_bmp(first);
}

// The rest of the input, at most max_bytes of it (one byte more is an error).
std::vector<std::uint8_t> read_rest(ByteInput& in, std::int64_t max_bytes) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t got = in.ensure(std::size_t{1} << 20);
    if (got == 0) return bytes;
    if (static_cast<std::int64_t>(bytes.size() + got) > max_bytes) {
      fail("larger than the input limit of " + std::to_string(max_bytes) + " bytes");
    }
    bytes.insert(bytes.end(), in.here(), in.here() + got);
    in.advance(got);
  }
}

std::unique_ptr<RowSource> open_source(ByteInput& in, const ImageLimits& limits) {
  static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::size_t first = in.ensure(16);
  if (first >= 8 && std::memcmp(in.here(), png_signature, 8) == 0) {
    return std::make_unique<PngSource>(in, limits);
  }
  if (first >= 2 && in.here()[0] == 'P' && in.here()[1] >= '1' && in.here()[1] <= '7') {
    return std::make_unique<PnmSource>(in, limits);
  }
  if (first == 0) fail("not an image: the file is empty");
  if (read_whole_format(std::span(in.here(), first))) {
    // An image within the limit holds no more than 8 bytes a pixel, with a few megabytes of the
    // rest.
    const std::int64_t cap =
        std::min(limits.max_file_bytes, whole_limit(limits) * 8 + (std::int64_t{16} << 20));
    const std::vector<std::uint8_t> bytes = read_rest(in, cap);
    ImageLimits whole = limits;
    whole.max_pixels = whole_limit(limits);
    whole.max_whole_pixels = 0;
    if (std::optional<RasterImage> image = decode_other_format(bytes, whole)) {
      check_size(image->width, image->height, whole.max_pixels, side_limit(limits),
                 limits.max_width);
      return std::make_unique<WholeSource>(std::move(*image));
    }
  }
  fail(std::string("not an image: not ") + image_formats_read);
}

}  // namespace

struct ImageReader::Impl {
  std::string name;
  int fd = -1;
  bool owns_fd = false;
  std::optional<ByteInput> input;
  std::unique_ptr<RowSource> source;
  int rows_read = 0;

  ~Impl() {
    source.reset();
    if (owns_fd) ::close(fd);
  }

  // Runs a step of the reading; its errors start with the file's name.
  template <typename Step>
  auto named(const Step& step) const -> decltype(step()) {
    if (name.empty()) return step();
    try {
      return step();
    } catch (const InputFailure&) {
      throw;
    } catch (const Error& error) {
      throw InputFailure(name + ": " + error.what());
    }
  }

  void next_row(int count = 1) {
    if (count > source->height - rows_read) throw InputFailure(name + ": no more rows");
    rows_read += count;
  }
};

ImageReader::ImageReader(const std::string& path_or_dash, const ImageLimits& limits)
    : impl_(std::make_unique<Impl>()) {
  const bool standard_input = path_or_dash == "-";
  impl_->name = standard_input ? "standard input" : path_or_dash;
  impl_->fd = standard_input ? STDIN_FILENO : ::open(path_or_dash.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl_->fd < 0) {
    throw InputFailure("cannot open " + impl_->name + ": " + std::strerror(errno));
  }
  impl_->owns_fd = !standard_input;
  impl_->input.emplace(impl_->fd, impl_->name);
  impl_->named([&] { impl_->source = open_source(*impl_->input, limits); });
}

ImageReader::ImageReader(std::span<const std::uint8_t> bytes, const ImageLimits& limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->input.emplace(bytes);
  impl_->source = open_source(*impl_->input, limits);
}

ImageReader::~ImageReader() = default;

int ImageReader::width() const {
  return impl_->source->width;
}
int ImageReader::height() const {
  return impl_->source->height;
}
int ImageReader::channels() const {
  return impl_->source->channels;
}
int ImageReader::max_value() const {
  return impl_->source->max_value;
}
bool ImageReader::streamed() const {
  return impl_->source->streamed();
}
bool ImageReader::packed() const {
  return impl_->source->packed();
}
const std::string& ImageReader::name() const {
  return impl_->name;
}

void ImageReader::read_row(std::uint16_t* samples) {
  impl_->next_row();
  impl_->named([&] { impl_->source->read_row(samples); });
}

const std::uint8_t* ImageReader::read_packed_row() {
  if (!impl_->source->packed()) return nullptr;
  impl_->next_row();
  return impl_->named([&] { return impl_->source->read_packed_row(); });
}

bool ImageReader::reads_at() const {
  return impl_->source->reads_at();
}

void ImageReader::read_packed_rows_at(int first, int count, std::uint8_t* into) const {
  if (first < 0 || count > impl_->source->height - first) {
    throw InputFailure(impl_->name + ": no such rows");
  }
  impl_->named([&] { impl_->source->read_packed_rows_at(first, count, into); });
}

void ImageReader::read_packed_rows(int count, std::uint8_t* into) {
  if (!impl_->source->packed()) throw InputFailure(impl_->name + ": not a binary Netpbm file");
  impl_->next_row(count);
  impl_->named([&] { impl_->source->read_packed_rows(count, into); });
}

namespace {

RasterImage read_whole(ImageReader& reader) {
  RasterImage image;
  image.width = reader.width();
  image.height = reader.height();
  image.channels = reader.channels();
  image.max_value = reader.max_value();
  const std::size_t row = static_cast<std::size_t>(image.width) * image.channels;
  image.samples.resize(row * image.height);
  for (int y = 0; y < image.height; ++y)
    reader.read_row(image.samples.data() + row * y);
  return image;
}

}  // namespace

RasterImage decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  ImageReader reader(bytes, limits);
  return read_whole(reader);
}

RasterImage read_image_file(const std::string& path_or_dash, const ImageLimits& limits) {
  ImageReader reader(path_or_dash, limits);
  return read_whole(reader);
}

}  // namespace rdot
