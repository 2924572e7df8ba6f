/*
 * Checks the image decoder three ways: Netpbm files spelled out as strings, PNG files that libpng
 * writes in memory, and real files or standard input. For good input the decoded RasterImage is
 * compared with known samples; for bad input the text of the thrown Error is searched for a
 * telling part. PNG tests go through make_png, which builds a file and, from the same sample
 * values, the image the reader should return. Damaged PNGs start from such a good file and are
 * then cut or patched. Tests of standard input swap file descriptor 0 and put it back afterwards.
 */
#include "platform/image_read.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rdot {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The length comes from the string object, so zero bytes inside the text are kept, and chars above
// 0x7f become 128..255.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Returns the message of the Error that decoding throws, or an empty string when decoding
// succeeds. An exception of another type is not caught here and fails the calling test.
std::string error_of(const std::vector<std::uint8_t>& bytes, const ImageLimits& limits = {}) {
  try {
    decode_image(bytes, limits);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// ---- Netpbm -------------------------------------------------------------------------------------

struct PnmCase {
  const char* name;
  // May hold zero bytes, so it is a std::string and not a C string.
  std::string file;
  int width, height, channels, max_value;
  // Samples run row by row with the channels of a pixel side by side. They stay on the file's own
  // scale: the plain PGM with maxval 9 expects 9, not 255.
  UnclearedVector<std::uint16_t> samples;
};

TEST(NetpbmReader, DecodesEachFormat) {
  // Literals with a zero byte in the pixel data need the s suffix; without it the string would end
  // at the first zero. PBM bits come back inverted, as 1 means black in the file: the raw row A5
  // C0 is 1010 0101 11 in its ten used bits and gives 0 1 0 1 1 0 1 0 0 0. The last six bits of
  // that row are padding. Two-byte samples have the high byte first, so 03 e8 is 1000 and 01 02 is
  // 258.
  const PnmCase cases[] = {
      {"plain PBM, comments, bits without spaces",
       "P1\n# c\n3 2\n101\n0 1\n1",
       3,
       2,
       1,
       1,
       {0, 1, 0, 1, 0, 0}},
      {"raw PBM, rows padded to bytes",
       "P4 10 2\n"s + "\xA5\xC0\x00\x40"s,
       10,
       2,
       1,
       1,
       {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"plain PGM", "P2 2 2 #c\n 9\n0 9\n 4\n5 ", 2, 2, 1, 9, {0, 9, 4, 5}},
      {"plain PPM, 16-bit maxval",
       "P3\n1 1\n65535\n65535 0 300\n",
       1,
       1,
       3,
       65535,
       {65535, 0, 300}},
      {"raw PGM, 8-bit", "P5 3 1 255\n"s + "\x00\x80\xff"s, 3, 1, 1, 255, {0, 128, 255}},
      {"raw PGM, 16-bit big-endian",
       "P5 2 1 1000\n"s + "\x03\xe8\x01\x02",
       2,
       1,
       1,
       1000,
       {1000, 258}},
      {"raw PGM, maxval 1", "P5 2 1 1\n"s + "\x01\x00"s, 2, 1, 1, 1, {1, 0}},
      {"raw PPM, comment before maxval",
       "P6 1 2 #x\n255\n"s + "\x01\x02\x03\x04\x05\x06",
       1,
       2,
       3,
       255,
       {1, 2, 3, 4, 5, 6}},
      {"raw PGM, trailing bytes ignored", "P5 1 1 255\n"s + "\x07" + "P5 junk", 1, 1, 1, 255, {7}},
      {"PAM grey+alpha",
       "P7\nWIDTH 2\nHEIGHT 1\n# c\nDEPTH 2\nMAXVAL 255\n"s + "TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
           "\x10\xff\x20\x00"s,
       2,
       1,
       2,
       255,
       {16, 255, 32, 0}},
      {"PAM RGBA, 16-bit",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n"s +
           "\xff\xff\x00\x01\x12\x34\x80\x00"s,
       1,
       1,
       4,
       65535,
       {65535, 1, 0x1234, 0x8000}},
  };
  for (const PnmCase& c : cases) {
    // Names the table entry in the output of a failed check, since all entries share the same
    // lines.
    SCOPED_TRACE(c.name);
    const RasterImage image = decode_image(bytes_of(c.file));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(image.max_value, c.max_value);
    EXPECT_EQ(image.samples, c.samples);
  }
}

TEST(NetpbmReader, RefusesBadFiles) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;  // a part of the error message
  };
  // The short files miss by little: a 2 x 1 P6 needs 6 bytes and gets 5, and a 9-pixel P4 row
  // takes 2 bytes, so two rows need 4 and get 2. Samples above the maxval are one too high: 01 2d
  // is 301 against 300, and 65 is 101 against 100.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"not an image", "GIF8", "not PNG, JPEG"},
      {"unknown magic", "P8 1 1 255\n", "not PNG, JPEG"},
      {"0 x 0", "P5 0 0 255\n", "no pixels"},
      {"zero height", "P2 5 0 255\n", "no pixels"},
      {"100000 x 100000", "P5 100000 100000 255\n", "over the limit of 268435456 pixels"},
      {"width of 30 digits", "P5 999999999999999999999999999999 1 255\n", "too large"},
      {"negative width", "P5 -1 1 255\n", "not a number"},
      {"letters in the header", "P5 1x 1 255\n", "not a number"},
      {"header cut short", "P6 2 2", "no maxval"},
      {"no space after maxval", "P5 1 1 255x", "no white space"},
      {"maxval 0", "P5 1 1 0\n\x00"s, "outside 1..65535"},
      {"maxval 65536", "P5 1 1 65536\n\x00\x00"s, "outside 1..65535"},
      {"raw data one byte short", "P6 2 1 255\n\x01\x02\x03\x04\x05", "truncated image data"},
      {"16-bit data one byte short", "P5 2 1 256\n\x01\x02\x03", "truncated image data"},
      {"raw PBM one row short", "P4 9 2\n\x00\x00"s, "truncated image data"},
      {"plain data short", "P2 2 2 10\n1 2 3", "truncated image data"},
      {"plain PBM short", "P1 3 1\n10", "truncated image data"},
      {"sample above maxval, plain", "P2 1 1 10\n11", "above the maxval"},
      {"sample above maxval, 16-bit", "P5 1 1 300\n\x01\x2d", "above the maxval"},
      {"sample above maxval, 8-bit", "P5 1 1 100\n\x65", "above the maxval"},
      {"bad PBM bit", "P1 2 1\n12", "neither 0 nor 1"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "no ENDHDR"},
      {"PAM without DEPTH", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01", "all needed"},
      {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", "depth 5"},
      {"PAM unknown line", "P7\nWIDE 1\nENDHDR\n", "unknown line"},
      {"PAM 100000 x 100000", "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\nENDHDR\n",
       "over the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file that decodes without error gives an empty text, in which no message is found, so
    // wrongly accepting a file fails here too.
    EXPECT_NE(error_of(bytes_of(c.file)).find(c.message), std::string::npos)
        << error_of(bytes_of(c.file));
  }
}

TEST(NetpbmReader, PixelLimitIsTheCallers) {
  // Twelve one-byte samples for 4 x 3 pixels, so the file is complete and only the limits can
  // cause a refusal.
  const std::vector<std::uint8_t> file = bytes_of("P5 4 3 255\n"s + std::string(12, 'a'));
  // The limit is inclusive: 12 pixels pass a limit of 12 and fail one of 11. The width limit below
  // behaves the same at 4 and 3.
  EXPECT_EQ(decode_image(file, {.max_pixels = 12}).samples.size(), 12u);
  EXPECT_NE(error_of(file, {.max_pixels = 11}).find("4 x 3 pixels, over the limit of 11"),
            std::string::npos);
  // A width limit of the caller's too, from the header.
  EXPECT_EQ(decode_image(file, {.max_width = 4}).width, 4);
  EXPECT_NE(error_of(file, {.max_width = 3}).find("4 pixels wide, over the limit of 3"),
            std::string::npos);
}

// ---- PNG ----------------------------------------------------------------------------------------

struct PngSpec {
  // The tests fill these members by position, as in {type, depth, interlaced, trns, width,
  // height}, so reordering them would silently change the cases.
  int colour_type;
  int bit_depth;
  bool interlaced = false;
  // Adds a tRNS chunk: one alpha per entry for palette images, a single transparent colour for
  // grey and RGB.
  bool trns = false;
  int width = 7;  // odd sizes exercise the padding of low bit depths and the interlace passes
  int height = 5;
};

// Counts samples per pixel as stored in the file. A palette pixel is one index here, though it
// decodes to three or four channels, and tRNS adds nothing because it is a separate chunk.
int file_channels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // grey, palette index
  }
}

// A PNG written by libpng in memory, and the samples a reader should give back for it.
struct PngFixture {
  std::vector<std::uint8_t> file;
  RasterImage expected;
};

// Output callback for libpng, which calls it many times per file, so each call appends. The io
// pointer is the vector that encode_png handed to png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Writes the PNG with libpng; false after a libpng error. Only plain data lives in this frame.
bool encode_png(const PngSpec& spec, const png_color* palette, const png_byte* palette_alpha,
                int palette_size, png_color_16* key, png_bytepp rows,
                std::vector<std::uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a libpng error in the calls below jumps back here with a nonzero
  // value. That jump runs no destructors, which is why the vectors are owned by make_png and only
  // pointers to them come in.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_bytes, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency must be set before png_write_info, which writes them out ahead of the
  // pixels.
  if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette, palette_size);
    if (spec.trns) png_set_tRNS(png, info, palette_alpha, palette_size, nullptr);
  } else if (spec.trns) {
    png_set_tRNS(png, info, nullptr, 0, key);
  }
  png_write_info(png, info);
  // Takes whole-image row pointers and makes the Adam7 passes itself, so interlaced and plain
  // images share this call.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Builds the file and the expected image from one array of sample values. The expected side is
// computed here without decoding, so it does not depend on the reader under test.
PngFixture make_png(const PngSpec& spec) {
  const int channels = file_channels(spec.colour_type);
  const int top = (1 << spec.bit_depth) - 1;
  // File samples: a pattern that reaches 0 and the top value of the bit depth.
  std::vector<int> values(static_cast<std::size_t>(spec.width) * spec.height * channels);
  // Every fifth value, starting with the first, is the top value; the transparent colour below
  // relies on values[0] being top. The others are a fixed scramble of the index: at 8 bits the
  // values begin 255, 177, 98.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = i % 5 == 0 ? top : static_cast<int>((i * 2654435761u) % (top + 1));
  // At most 16 entries, even at 8 bits, so the colour and alpha formulas below stay within a byte:
  // entry 15 has red 240 and alpha 105.
  const int palette_size = 1 << std::min(spec.bit_depth, 4);
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;
  for (int i = 0; i < palette_size; ++i) {
    palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i),
                       static_cast<png_byte>(i * 7)});
    // Entry 1 is fully transparent and the others are partly or fully opaque, so a lost or shifted
    // alpha table shows up.
    palette_alpha.push_back(static_cast<png_byte>(i == 1 ? 0 : 255 - i * 10));
  }
  if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // Keeps indices inside the palette. At 8 bits the top value 255 becomes 15; at lower depths
    // the values already fit and do not change.
    for (int& v : values)
      v %= palette_size;
  }

  PngFixture fixture;
  // Rounds up to whole bytes: 7 pixels of 2 bits are 14 bits and take 2 bytes.
  const std::size_t row_bytes =
      (static_cast<std::size_t>(spec.width) * channels * spec.bit_depth + 7) / 8;
  // Starts as zeros, which the packing of low bit depths needs because it ORs samples into place.
  // It must not be resized once rows holds pointers into it.
  std::vector<png_byte> raster(row_bytes * spec.height);
  std::vector<png_bytep> rows;
  const std::size_t per_row = static_cast<std::size_t>(spec.width) * channels;
  for (int y = 0; y < spec.height; ++y) {
    png_bytep row = raster.data() + y * row_bytes;
    rows.push_back(row);
    for (std::size_t i = 0; i < per_row; ++i) {
      const int v = values[y * per_row + i];
      if (spec.bit_depth == 16) {
        // PNG stores 16-bit samples with the high byte first, whatever the byte order of the
        // machine.
        row[2 * i] = static_cast<png_byte>(v >> 8);
        row[2 * i + 1] = static_cast<png_byte>(v);
      } else if (spec.bit_depth == 8) {
        row[i] = static_cast<png_byte>(v);
      } else {
        // Samples fill a byte from its high end. With 2 bits per sample, sample 1 starts at bit 2
        // and is shifted left by 8 - 2 - 2 = 4.
        const std::size_t bit = i * spec.bit_depth;
        row[bit / 8] |= static_cast<png_byte>(v << (8 - spec.bit_depth - bit % 8));
      }
    }
  }
  png_color_16 key{};
  // The key is on the file's own scale, not widened to 8 bits. In grey images every sample equal
  // to top becomes transparent.
  key.gray = static_cast<png_uint_16>(top);
  key.red = static_cast<png_uint_16>(top);
  if (channels == 3) {  // the first pixel's colour, made transparent
    key.green = static_cast<png_uint_16>(values[1]);
    key.blue = static_cast<png_uint_16>(values[2]);
  }
  EXPECT_TRUE(encode_png(spec, palette.data(), palette_alpha.data(), palette_size, &key,
                         rows.data(), &fixture.file));

  // What the reader gives: 8 or 16 bits, palette expanded, tRNS as an alpha channel.
  RasterImage& e = fixture.expected;
  e.width = spec.width;
  e.height = spec.height;
  e.max_value = spec.bit_depth == 16 ? 65535 : 255;
  // Widens low depths to 0..255. The division is exact, since 255 is a multiple of 1, 3 and 15: at
  // 2 bits, 1 becomes 85 and 2 becomes 170.
  const auto scale = [&](int v) {
    return static_cast<std::uint16_t>(spec.bit_depth == 16 ? v : v * 255 / top);
  };
  for (std::size_t p = 0; p < values.size() / channels; ++p) {
    const int* v = &values[p * channels];
    if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
      const png_color c = palette[v[0]];
      e.samples.insert(e.samples.end(), {c.red, c.green, c.blue});
      if (spec.trns) e.samples.push_back(palette_alpha[v[0]]);
    } else {
      for (int k = 0; k < channels; ++k)
        e.samples.push_back(scale(v[k]));
      // Compares the unscaled file value with the key; only the resulting alpha is on the output
      // scale, 0 or 255 (65535 at 16 bits).
      if (spec.trns && spec.colour_type == PNG_COLOR_TYPE_GRAY)
        e.samples.push_back(v[0] == top ? 0 : e.max_value);
      if (spec.trns && spec.colour_type == PNG_COLOR_TYPE_RGB)
        e.samples.push_back(v[0] == top && v[1] == values[1] && v[2] == values[2] ? 0
                                                                                  : e.max_value);
    }
  }
  // trns counts as 0 or 1, so a palette gives 3 or 4 channels and grey with a key gives 2.
  e.channels = spec.colour_type == PNG_COLOR_TYPE_PALETTE ? 3 + spec.trns : channels + spec.trns;
  return fixture;
}

TEST(PngReader, DecodesEveryColourTypeAndBitDepth) {
  // The loops cover the depths PNG permits for each colour type: 1 to 16 for grey, 1 to 8 for
  // palettes, and 8 or 16 for the rest. The single entries add colour keys, interlacing and a 1 x
  // 1 image.
  std::vector<PngSpec> specs;
  for (int depth : {1, 2, 4, 8, 16})
    specs.push_back({PNG_COLOR_TYPE_GRAY, depth});
  for (int depth : {1, 2, 4, 8}) {
    specs.push_back({PNG_COLOR_TYPE_PALETTE, depth});
    specs.push_back({PNG_COLOR_TYPE_PALETTE, depth, false, true});
  }
  for (int type : {PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA})
    for (int depth : {8, 16})
      specs.push_back({type, depth});
  specs.push_back({PNG_COLOR_TYPE_GRAY, 8, false, true});
  specs.push_back({PNG_COLOR_TYPE_GRAY, 2, false, true});
  specs.push_back({PNG_COLOR_TYPE_RGB, 16, false, true});
  specs.push_back({PNG_COLOR_TYPE_GRAY, 1, true});
  specs.push_back({PNG_COLOR_TYPE_PALETTE, 4, true, true, 13, 11});
  specs.push_back({PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false, 9, 10});
  specs.push_back({PNG_COLOR_TYPE_GRAY, 8, false, false, 1, 1});
  for (const PngSpec& spec : specs) {
    SCOPED_TRACE("colour type " + std::to_string(spec.colour_type) + ", " +
                 std::to_string(spec.bit_depth) + " bits" +
                 (spec.interlaced ? ", interlaced" : "") + (spec.trns ? ", tRNS" : "") + ", " +
                 std::to_string(spec.width) + " x " + std::to_string(spec.height));
    const PngFixture fixture = make_png(spec);
    const RasterImage image = decode_image(fixture.file);
    EXPECT_EQ(image.width, fixture.expected.width);
    EXPECT_EQ(image.height, fixture.expected.height);
    EXPECT_EQ(image.channels, fixture.expected.channels);
    EXPECT_EQ(image.max_value, fixture.expected.max_value);
    EXPECT_EQ(image.samples, fixture.expected.samples);
  }
}

TEST(PngReader, EveryTruncationIsAnError) {
  for (const PngSpec& spec :
       {PngSpec{PNG_COLOR_TYPE_RGB, 8}, PngSpec{PNG_COLOR_TYPE_GRAY, 16, true}}) {
    const std::vector<std::uint8_t> file = make_png(spec).file;
    // Cutting anywhere before the end of the image data leaves the image incomplete; the IEND
    // chunk (the last 12 bytes) is not needed to read the pixels.
    for (std::size_t length = 0; length + 12 < file.size(); ++length) {
      // Starts at the empty file. The longest cut is 13 bytes short, so it loses just the last CRC
      // byte of the image data. Adding 12 to length, instead of subtracting it from the size,
      // avoids unsigned wraparound.
      const std::vector<std::uint8_t> cut(file.begin(), file.begin() + length);
      EXPECT_NE(error_of(cut), "") << "cut to " << length << " of " << file.size() << " bytes";
    }
  }
}

// Rewrites the CRC of the chunk whose type starts at offset type_at, after its data changed.
void fix_crc(std::vector<std::uint8_t>& file, std::size_t type_at, std::size_t data_length) {
  // A PNG chunk's CRC covers its 4 type bytes and its data but not the length field, and is stored
  // right after the data with the high byte first.
  const uLong crc = crc32(0, file.data() + type_at, static_cast<uInt>(4 + data_length));
  for (int k = 0; k < 4; ++k)
    file[type_at + 4 + data_length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
}

TEST(PngReader, RefusesCorruptAndOversizedFiles) {
  const std::vector<std::uint8_t> good =
      make_png({PNG_COLOR_TYPE_RGB, 8, false, false, 20, 20}).file;
  // IHDR: length at 8, type at 12, width at 16, height at 20; IDAT follows at 33.
  std::vector<std::uint8_t> bad_crc = good;
  // XOR with a nonzero value is sure to change the byte. The CRC is left as it was, so it no
  // longer matches.
  bad_crc[41] ^= 0x55;  // a byte inside the IDAT data
  EXPECT_NE(error_of(bad_crc).find("bad PNG"), std::string::npos) << error_of(bad_crc);

  std::vector<std::uint8_t> bad_zlib = good;
  for (std::size_t i = 41; i < 49; ++i)
    bad_zlib[i] = 0xff;
  // The data length is read from the four length bytes at 33. With a matching CRC the chunk itself
  // is valid, and the error must come from the broken zlib stream, whose header is among the
  // overwritten bytes.
  fix_crc(bad_zlib, 37, (good[33] << 24) | (good[34] << 16) | (good[35] << 8) | good[36]);
  EXPECT_NE(error_of(bad_zlib).find("bad PNG"), std::string::npos) << error_of(bad_zlib);

  std::vector<std::uint8_t> huge = good;
  for (std::size_t at : {16, 20}) {  // 100000 = 0x000186a0
    // The highest of the four bytes is already 0, as the original size is 20.
    huge[at + 1] = 0x01, huge[at + 2] = 0x86, huge[at + 3] = 0xa0;
  }
  // Without a correct CRC over the 13 header bytes, the file could be refused as corrupt before
  // its size is looked at.
  fix_crc(huge, 12, 13);
  EXPECT_NE(error_of(huge).find("100000 x 100000 pixels, over the limit"), std::string::npos)
      << error_of(huge);
  // 20 x 20 is 400 pixels, so 399 refuses the image and 400 accepts it.
  EXPECT_NE(error_of(good, {.max_pixels = 399}).find("over the limit of 399"), std::string::npos);
  EXPECT_EQ(error_of(good, {.max_pixels = 400}), "");

  std::vector<std::uint8_t> zero = good;
  for (std::size_t i = 16; i < 20; ++i)
    zero[i] = 0;
  fix_crc(zero, 12, 13);
  // Any error will do here; the wording for a zero width is not fixed by this test.
  EXPECT_NE(error_of(zero), "");
}

// ---- Files --------------------------------------------------------------------------------------

class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of tests running at the same time apart.
    folder_ = fs::temp_directory_path() /
              ("image_read_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The stream is a temporary, closed at the end of its statement, so the file is complete on disk
  // when the path is returned. Inside the fixture this name hides the POSIX write, which therefore
  // needs its :: prefix.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  fs::path folder_;
};

TEST_F(ImageFile, ReadsFilesAndStandardInput) {
  const PngFixture fixture = make_png({PNG_COLOR_TYPE_RGB_ALPHA, 16});
  const std::string path = write("a.png", fixture.file);
  EXPECT_EQ(read_image_file(path).samples, fixture.expected.samples);

  const std::string pgm = write("a.pgm", bytes_of("P2 1 1 7 5"));
  // Keeps the original standard input open under another descriptor so that dup2 can put it back
  // after the read.
  const int saved = dup(0);
  ASSERT_NE(std::freopen(pgm.c_str(), "rb", stdin), nullptr);
  const RasterImage from_stdin = read_image_file("-");
  dup2(saved, 0);
  close(saved);
  // Clears an end-of-file or error mark on the stream, so later users of stdin do not see it.
  clearerr(stdin);
  EXPECT_EQ(from_stdin.samples, UnclearedVector<std::uint16_t>{5});
}

// Rows are read as they are asked for: a pipe that delivers a few bytes at a time, slowly, gives
// every row in its place, and a row is there before the rest of the file has been written.
TEST_F(ImageFile, RowsComeAsAPipeDeliversThem) {
  constexpr int width = 300, height = 40;
  std::string file =
      "P5\n# slow\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Adding the row number makes each row differ from the others: row y starts at 53 * y modulo
  // 256, so row 1 starts at 53. A row delivered in the wrong place fails the comparison below.
  for (int i = 0; i < width * height; ++i)
    file.push_back(static_cast<char>((i * 7 + i / width) & 255));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Shared by the writer thread and the test thread, hence atomic.
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    for (std::size_t at = 0; at < file.size();) {
      // 97 does not divide the 300-byte rows, so pieces end in the middle of rows and the reader
      // has to join them.
      const std::size_t n = std::min<std::size_t>(97, file.size() - at);
      ASSERT_EQ(::write(ends[1], file.data() + at, n), static_cast<ssize_t>(n));
      at += n;
      written = at;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Closing the write end is what lets a reader see the end of the file.
    close(ends[1]);
  });
  const int saved = dup(0);
  dup2(ends[0], 0);
  // Descriptor 0 now holds the read end, so this copy is not needed.
  close(ends[0]);
  {
    ImageReader reader("-");
    EXPECT_TRUE(reader.streamed());
    EXPECT_TRUE(reader.packed());
    ASSERT_EQ(reader.width(), width);
    ASSERT_EQ(reader.height(), height);
    std::vector<std::uint16_t> row(width);
    reader.read_row(row.data());
    // The header and first row are 321 bytes, reached by the fourth write. The whole file is 12021
    // bytes in 124 writes with pauses between them, so reading it all first would miss this bound.
    EXPECT_LT(written.load(), file.size() / 2);  // the first row came long before the end
    // Each read_row call moves on by one row. Row 0 was taken above, so the loop starts at 1.
    for (int y = 1; y < height; ++y) {
      reader.read_row(row.data());
      for (int x = 0; x < width; ++x) {
        const int i = y * width + x;
        ASSERT_EQ(row[x], (i * 7 + i / width) & 255) << x << ", " << y;
      }
    }
  }
  // The writer uses file, ends and written by reference, so it has to finish before they go out of
  // scope.
  writer.join();
  dup2(saved, 0);
  close(saved);
}

// An ancillary chunk whose length field claims 2 GiB is refused, not allocated: the whole file is
// 44 bytes (signature, header, and the start of a tEXt chunk).
TEST(PngReader, ChunkLengthsAreCapped) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    std::vector<std::uint8_t> file = make_png({PNG_COLOR_TYPE_GRAY, 8, false, false, 4, 4}).file;
    // Keeps the 8-byte signature and the 25-byte IHDR chunk and drops the rest.
    file.resize(33);
    // The length 0x7fffffff, high byte first, is the largest a PNG chunk may have. Only three data
    // bytes follow it.
    const std::uint8_t chunk[] = {0x7f, 0xff, 0xff, 0xff};
    file.insert(file.end(), chunk, chunk + 4);
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'k', 'y', 0});
    ASSERT_EQ(file.size(), 44u);
    EXPECT_NE(error_of(file).find("bad PNG"), std::string::npos) << type << ": " << error_of(file);
  }
}

TEST_F(ImageFile, ErrorsNameTheFile) {
  // Like error_of, but for a path, so that the file name put in front of the message can be
  // checked as well.
  const auto error_reading = [](const std::string& path, const ImageLimits& limits = {}) {
    try {
      read_image_file(path, limits);
    } catch (const Error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const std::string missing = (folder_ / "missing.png").string();
  EXPECT_EQ(error_reading(missing), "cannot open " + missing + ": No such file or directory");
  const std::string text = write("notes.txt", bytes_of("hello"));
  EXPECT_EQ(error_reading(text),
            text + ": not an image: not PNG, JPEG, WebP, GIF, TIFF, BMP or Netpbm");
  // A folder exists but has no bytes to read, so the expected failure is in reading, not in
  // opening.
  EXPECT_NE(error_reading(folder_.string()).find("cannot read " + folder_.string()),
            std::string::npos);
  // 10 x 10 pixels need 100 bytes and the file has 99.
  const std::string cut = write("cut.pgm", bytes_of("P5 10 10 255\n" + std::string(99, 'x')));
  EXPECT_EQ(error_reading(cut), cut + ": truncated image data");
  const std::string interlaced =
      write("i.png", make_png({PNG_COLOR_TYPE_GRAY, 8, true, false, 20, 20}).file);
  // Adam7 spreads the image over passes, and row 1 arrives only in the last one, so rows cannot be
  // handed out as they are read. max_whole_pixels alone refuses this image: 400 pixels against
  // 399.
  EXPECT_EQ(error_reading(interlaced, {.max_whole_pixels = 399}),
            interlaced + ": the image is 20 x 20 pixels, over the limit of 399 pixels");
  EXPECT_EQ(
      read_image_file(interlaced, {.max_pixels = 400, .max_whole_pixels = 400}).samples.size(),
      400u);
}

}  // namespace
}  // namespace rdot
