// The picture writer: PNGs read back through libpng at every bit depth and band count, the
// Netpbm headers, and the bytes that must not depend on the thread count.

#include <gtest/gtest.h>

#include <png.h>
#include <cmath>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/image_read.h"
#include "platform/image_write.h"

namespace rdot {
namespace {

// Gathers what an encoder writes, in order, into one vector that a test can decode or compare
// whole. write() returns true every time, so a false result from an encoder in these tests is its
// own refusal and not a failed sink.
class Bytes final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> data;
};

struct Decoded {
  // The depth and colour type are those stored in the file, while rgb below is 8-bit RGB whatever
  // the file holds.
  int width = 0, height = 0, bit_depth = 0, colour_type = 0;
  std::vector<std::uint8_t> rgb;  // expanded to 8-bit RGB
  // Stays 0 when the file has no pHYs chunk, or one whose unit is not the metre.
  double dpi = 0;
  std::vector<std::pair<std::string, std::string>> texts;
};

// Reads the same bytes twice: libpng's simplified interface gives the pixels as RGB, which hides
// how they were stored, and the classic reader then gives the stored depth, colour type,
// resolution and texts. The checks are EXPECT and not ASSERT because a function that returns a
// value cannot use ASSERT.
Decoded decode(const std::vector<std::uint8_t>& file) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  // Must stand between the two calls: beginning the read fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the finishing call go by the format set here.
  image.format = PNG_FORMAT_RGB;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) << image.message;
  // The header and ancillary chunks through the classic reader.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A cursor over the file for the second pass. The callback below captures nothing, since libpng
  // takes a plain function pointer, so it reaches this through the io pointer.
  struct Source {
    const std::vector<std::uint8_t>* file;
    std::size_t at;
  } source{&file, 0};
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    std::memcpy(out, s->file->data() + s->at, n);
    s->at += n;
  });
  // Stops at the start of the image data, so only texts and a resolution written ahead of the
  // pixels are seen by the calls below.
  png_read_info(png, info);
  d.bit_depth = png_get_bit_depth(png, info);
  d.colour_type = png_get_color_type(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // pHYs counts whole pixels a metre, and an inch is 0.0254 m. 72 dpi is nearest to 2835 pixels a
  // metre, which comes back as 72.009; this is why the test of it allows a difference of 0.01.
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) d.dpi = x * 0.0254;
  png_textp text = nullptr;
  const int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i)
    d.texts.emplace_back(text[i].key, text[i].text);
  // The keys and texts belong to info and go with it, so they are copied into strings before this
  // call.
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// Red counts up and green counts down, so up to 256 entries are all different: entry 3 is {3, 252,
// 9}. The constant blue of 9 also means that no entry is black, which lets a test tell an index
// past the palette from a real colour.
std::vector<Rgb> palette_of(std::size_t n) {
  std::vector<Rgb> p;
  for (std::size_t i = 0; i < n; ++i)
    p.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9});
  return p;
}

TEST(ImageWrite, PalettePngsPackedByPaletteSizeReadBackExactly) {
  struct Case {
    std::size_t palette;
    int bits;
    int width;
  };
  // Odd widths leave a part-filled last byte in each row; wide rows take the packers' long steps.
  for (const Case c : {Case{2, 1, 13}, Case{4, 2, 7}, Case{16, 4, 5}, Case{200, 8, 3},
                       Case{2, 1, 203}, Case{4, 2, 203}, Case{16, 4, 203}}) {
    const int height = 5;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(c.width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i)  // no pattern a misplaced byte would keep
      indices[i] = static_cast<std::uint8_t>(((i * 2654435761u) >> 13) % c.palette);
    const std::vector<Rgb> palette = palette_of(c.palette);
    Bytes out;
    ASSERT_TRUE(encode_png(out, {c.width, height, PixelKind::indexed, palette, indices}, {}));
    const Decoded d = decode(out.data);
    // The pixels alone would read back the same at a larger depth, so the depth is checked by
    // itself. It is the smallest PNG depth that holds the palette's indices: 4 colours need 2
    // bits, 16 need 4, and 200 need 8.
    EXPECT_EQ(d.bit_depth, c.bits);
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      ASSERT_EQ(d.rgb[3 * i], palette[indices[i]].red) << "palette " << c.palette << " pixel " << i;
      ASSERT_EQ(d.rgb[3 * i + 1], palette[indices[i]].green);
    }
  }
}

TEST(ImageWrite, ManyBandsAnyThreadCountSameBytes) {
  // 3000-pixel RGB rows make bands of several rows; 25000-pixel rows are each longer than
  // deflate's window buffer, a band of one row.
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{3000, 400}, Case{25000, 5}}) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const ImageView view{c.width, c.height, PixelKind::rgb, {}, rgb};
    ImageMetadata metadata;
    metadata.dpi = 72;
    metadata.texts.push_back({"rdot_stereogram", "make --seed 1"});
    Bytes one;
    ASSERT_TRUE(encode_png(one, view, metadata, 1));
    // The one-thread file is the reference. The picture of 25000 x 5 has only five rows, so 7 and
    // 16 threads are more than it has bands to share out.
    for (const int threads : {2, 7, 16}) {
      Bytes many;
      ASSERT_TRUE(encode_png(many, view, metadata, threads));
      EXPECT_EQ(many.data, one.data) << c.width << " wide, " << threads << " threads";
    }
    // Equal bytes show only that the thread counts agree, so the reference itself is decoded to
    // show that it holds the right picture. The others need no decoding, being identical to it.
    const Decoded d = decode(one.data);
    EXPECT_EQ(d.rgb, rgb) << c.width;
    EXPECT_NEAR(d.dpi, 72, 0.01);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0].first, "rdot_stereogram");
    EXPECT_EQ(d.texts[0].second, "make --seed 1");
  }
}

TEST(ImageWrite, GreyPng) {
  std::vector<std::uint8_t> grey(256);
  // Each pixel's value is its position, so the 16 x 16 picture holds each grey level from 0 to 255
  // once.
  std::iota(grey.begin(), grey.end(), 0);
  Bytes out;
  ASSERT_TRUE(encode_png(out, {16, 16, PixelKind::grey, {}, grey}, {}));
  const Decoded d = decode(out.data);
  EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_GRAY);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(d.rgb[3 * i + 2], i);
}

// Grey and alpha at 8 and 16 bits: colour type 4, the samples as given, refused as Netpbm.
TEST(ImageWrite, GreyAndAlphaPng) {
  struct Case {
    PixelKind kind;
    int bits;
  };
  for (const Case c : {Case{PixelKind::grey_alpha, 8}, Case{PixelKind::grey_alpha16, 16}}) {
    SCOPED_TRACE(c.bits);
    const int bytes = c.bits / 8;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint16_t> expected;
    for (int i = 0; i < 12 * 5; ++i) {
      // Every third pixel is transparent but keeps its grey: at 8 bits pixel 3 is 3711 % 256 = 127
      // with alpha 0. An encoder that cleared or scaled the grey under a transparent pixel would
      // fail here. The 255 is only a mark for opaque; the loop below turns it into the full value
      // for the depth.
      const int grey = (i * 1237) % (bytes == 1 ? 256 : 65536), alpha = i % 3 == 0 ? 0 : 255;
      for (const int v : {grey, alpha == 0 ? 0 : (bytes == 1 ? 255 : 65535)}) {
        // 16-bit samples go in most significant byte first, as PNG stores them: pixel 1 has grey
        // 1237, given as the bytes 4 and 213.
        if (bytes == 2) pixels.push_back(static_cast<std::uint8_t>(v >> 8));
        pixels.push_back(static_cast<std::uint8_t>(v));
        expected.push_back(static_cast<std::uint16_t>(v));
      }
    }
    Bytes out;
    ASSERT_TRUE(encode_png(out, {12, 5, c.kind, {}, pixels}, {}, 3));
    // Read with decode_image and not decode(), whose 8-bit RGB would lose both the alpha and the
    // low byte of 16-bit samples.
    const RasterImage image = decode_image(out.data);
    EXPECT_EQ(image.channels, 2);
    EXPECT_EQ(image.max_value, bytes == 1 ? 255 : 65535);
    EXPECT_EQ(std::vector<std::uint16_t>(image.samples.begin(), image.samples.end()), expected);
    Bytes refused;
    EXPECT_FALSE(encode_netpbm(refused, {12, 5, c.kind, {}, pixels}, ImageFormat::pam));
  }
}

TEST(ImageWrite, NetpbmHeadersAndSamples) {
  const std::vector<Rgb> palette = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<std::uint8_t> indices = {0, 1, 1};
  const ImageView view{3, 1, PixelKind::indexed, palette, indices};
  const auto text = [](const Bytes& b) { return std::string(b.data.begin(), b.data.end()); };
  Bytes pam, ppm, pgm, refused;
  ASSERT_TRUE(encode_netpbm(pam, view, ImageFormat::pam));
  EXPECT_EQ(text(pam),
            std::string("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") +
                "\1\2\3\4\5\6\4\5\6");
  ASSERT_TRUE(encode_netpbm(ppm, view, ImageFormat::ppm));
  EXPECT_EQ(text(ppm), std::string("P6\n3 1\n255\n") + "\1\2\3\4\5\6\4\5\6");
  const std::vector<std::uint8_t> grey = {0, 128, 255};
  ASSERT_TRUE(encode_netpbm(pgm, {3, 1, PixelKind::grey, {}, grey}, ImageFormat::pgm));
  // The length is given because the samples begin with a zero byte, at which a string made from
  // the bare literal would end.
  EXPECT_EQ(text(pgm), std::string("P5\n3 1\n255\n") + std::string("\0\x80\xFF", 3));
  // The same view was accepted as PAM and PPM above, so it is the one-channel format that is
  // refused for a palette of colours.
  EXPECT_FALSE(encode_netpbm(refused, view, ImageFormat::pgm));
  // Six pixels: four in a step, then two one by one.
  const std::vector<std::uint8_t> six = {1, 0, 0, 1, 1, 0};
  Bytes wide;
  ASSERT_TRUE(encode_netpbm(wide, {6, 1, PixelKind::indexed, palette, six}, ImageFormat::ppm));
  EXPECT_EQ(text(wide), std::string("P6\n6 1\n255\n") + "\4\5\6\1\2\3\1\2\3\4\5\6\4\5\6\1\2\3");
}

// Indexed pictures as RGB samples: each index its palette colour and an index past the palette
// black, over several bands of rows, for palettes up to four colours (written four pixels at a
// time) and beyond.
TEST(ImageWrite, NetpbmIndexedSamplesAreThePaletteColours) {
  // 37 x 70 is two bands of rows with an index past four in each; 21 x 3 leaves the wider steps
  // tails of every length.
  for (const auto& [width, height] : {std::pair{37, 70}, std::pair{21, 3}})
    for (const std::size_t colours : {2u, 3u, 4u, 5u}) {
      const std::vector<Rgb> palette = palette_of(colours);
      std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
      for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>((i * 7) % colours);
      // The first index past the palette. With 2 or 3 colours it still fits in two bits, so a
      // check for values above 3 alone would miss it.
      indices[5] = static_cast<std::uint8_t>(colours);  // past the palette
      // The second one lies near the end: in the 37 x 70 picture at row 66, column 8, and in the
      // 21 x 3 picture at row 3 * 66 / 70 = 2, column 8. The value 9 is past all four palettes.
      indices[static_cast<std::size_t>(width) * (height * 66 / 70) + 8] = 9;
      std::string expected =
          "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
      for (const std::uint8_t i : indices) {
        const Rgb c = i < colours ? palette[i] : Rgb{};
        expected +=
            {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
      }
      Bytes ppm;
      ASSERT_TRUE(encode_netpbm(ppm, {width, height, PixelKind::indexed, palette, indices},
                                ImageFormat::ppm));
      EXPECT_EQ(std::string(ppm.data.begin(), ppm.data.end()), expected) << colours << " colours";
    }
}

// Another maxval rescales every sample to it, in two bytes (most significant first) above 255.
TEST(ImageWrite, NetpbmMaxvalRescalesSamples) {
  const std::vector<Rgb> palette = {{0, 128, 255}, {7, 200, 31}};
  const std::vector<std::uint8_t> indices = {0, 1, 1, 0, 1};
  const std::vector<std::uint8_t> rgb = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  const std::vector<std::uint8_t> grey = {0, 99, 255};
  struct Case {
    const char* name;
    ImageView view;
    ImageFormat format;
    int max_value;
  };
  const Case cases[] = {
      {"indexed to PAM, maxval 1",
       {5, 1, PixelKind::indexed, palette, indices},
       ImageFormat::pam,
       1},
      {"RGB to PPM, maxval 15", {3, 1, PixelKind::rgb, {}, rgb}, ImageFormat::ppm, 15},
      {"RGB to PAM, maxval 1000", {3, 1, PixelKind::rgb, {}, rgb}, ImageFormat::pam, 1000},
      {"indexed to PPM, maxval 65535",
       {5, 1, PixelKind::indexed, palette, indices},
       ImageFormat::ppm,
       65535},
      {"grey to PGM, maxval 300", {3, 1, PixelKind::grey, {}, grey}, ImageFormat::pgm, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_TRUE(encode_netpbm(out, c.view, c.format, c.max_value));
    const std::string file(out.data.begin(), out.data.end());
    const std::string maxval = std::to_string(c.max_value);
    // The samples start right after the header's last line, which is ENDHDR (7 bytes with its
    // newline) in a PAM and the maxval in the others. There the match covers the newline on each
    // side, hence the 2: for maxval 15 it is 4 bytes long.
    const std::size_t header_end = c.format == ImageFormat::pam
                                       ? file.find("ENDHDR\n") + 7
                                       : file.find("\n" + maxval + "\n") + maxval.size() + 2;
    ASSERT_NE(file.find(c.format == ImageFormat::pam ? "MAXVAL " + maxval + "\n" : maxval),
              std::string::npos);
    std::vector<int> expected;
    for (int i = 0; i < c.view.width; ++i) {
      std::vector<int> samples;
      if (c.view.kind == PixelKind::indexed) {
        const Rgb p = palette[indices[i]];
        samples = {p.red, p.green, p.blue};
      } else if (c.view.kind == PixelKind::rgb) {
        samples = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
      } else {
        samples = {grey[i]};
      }
      // Rounds to the nearest: at maxval 15, 127 gives 7.47 and so 7, while 128 gives 7.53 and so
      // 8. An exact half cannot occur, because 255 is odd, so how halves are rounded makes no
      // difference.
      for (const int v : samples)
        expected.push_back(static_cast<int>(std::lround(v * c.max_value / 255.0)));
    }
    const int bytes = c.max_value > 255 ? 2 : 1;
    // Checked before the loop so that its reads stay inside the file. Five indexed pixels at
    // maxval 65535 must take 5 * 3 * 2 = 30 bytes.
    ASSERT_EQ(file.size() - header_end, expected.size() * bytes);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // char may be signed, and a byte of 246 would then count as -10 in the sum below. At maxval
      // 1000 the sample 128 becomes 502, stored as 1 and 246.
      const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(file[k]); };
      const std::size_t at = header_end + i * bytes;
      const int got = bytes == 2 ? byte(at) * 256 + byte(at + 1) : byte(at);
      EXPECT_EQ(got, expected[i]) << "sample " << i;
    }
  }
  Bytes refused;
  // The same grey view is written as PGM in the last case above, so only the maxval of 0 can be
  // the reason for the refusal.
  EXPECT_FALSE(encode_netpbm(refused, {3, 1, PixelKind::grey, {}, grey}, ImageFormat::pgm, 0));
}

// The case of the extension does not matter, and only the last part of the path counts: the dot in
// "dir.png/a" belongs to the folder, so that name has no format, and neither has "-".
TEST(ImageWrite, FormatFromExtension) {
  EXPECT_EQ(format_from_extension("a.PNG"), ImageFormat::png);
  EXPECT_EQ(format_from_extension("dir.x/a.pam"), ImageFormat::pam);
  EXPECT_EQ(format_from_extension("a.ppm"), ImageFormat::ppm);
  EXPECT_EQ(format_from_extension("dir.png/a"), std::nullopt);
  EXPECT_EQ(format_from_extension("-"), std::nullopt);
}

}  // namespace
}  // namespace rdot
