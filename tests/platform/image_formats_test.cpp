// The JPEG, WebP, GIF, TIFF and BMP readers: each file gives the same image as a PNG of the same
// decoded picture, and broken files (cut short anywhere, sizes over the limit, garbage) are refused
// with one line, nothing on standard error and no allocation from the header's size.
//
// The files are made here with each format's own library (libjpeg, libwebp, giflib, libtiff);
// the BMP files are ImageMagick's (tests/platform/formats, each beside ImageMagick's PNG of it),
// and a few made byte by byte for what ImageMagick does not write.
#include "platform/image_formats.h"

#include <gif_lib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <gtest/gtest.h>

namespace rdot {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Samples go in row by row with channels interleaved, each int narrowed to the 16 bits that
// RasterImage stores. An empty list is allowed: libjpeg_decoded and libwebp_decoded pass one and
// fill in the samples afterwards.
RasterImage raster(int width, int height, int channels, int max_value,
                   const std::vector<int>& samples) {
  RasterImage image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.max_value = max_value;
  image.samples.assign(samples.begin(), samples.end());
  return image;
}

// A picture with smooth parts and sharp edges, every sample in 0..top.
std::vector<int> pattern(int width, int height, int channels, int top, unsigned seed = 1) {
  std::vector<int> v;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // The unsigned constant makes the whole product unsigned, so it wraps modulo 2^32 instead
        // of overflowing an int. The shift keeps the top 12 bits, which gives noise in 0..4095.
        const unsigned noise = ((x * 7 + y * 13 + c * 5) * 2654435761u + seed) >> 20;
        // The divisor exceeds the largest sum for up to four channels, so the result stays below
        // top. For 37 x 23 with top 255, the last sample of channel 3 is (108 + 110 + 120) * 255 /
        // 386 = 223.
        const int smooth = (x * 3 + y * 5 + c * 40) * top / (3 * width + 5 * height + 160);
        // Blocks 4 wide and 3 high on every third diagonal take the noise and the rest take the
        // gradient, so both kinds of content meet at hard edges.
        v.push_back((x / 4 + y / 3) % 3 == 0 ? static_cast<int>(noise % (top + 1)) : smooth);
      }
  return v;
}

// ---- PNG, the reference ------------------------------------------------------------------------

void append_png(png_structp png, png_bytep data, std::size_t length) {
  // The pointer is the Bytes that write_png hands to png_set_write_fn. libpng calls this many
  // times per file, so each piece is appended.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The rows must already be in PNG byte order, with the high byte of a 16-bit sample first, as no
// swap is requested here. A false result means that libpng reported an error, and out may then
// hold part of a file.
bool write_png(int width, int height, int colour_type, int bits, png_bytepp rows, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this has to be set before the calls that write.
  // The second return frees both structs, as the normal path does at its end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_png, nullptr);
  png_set_IHDR(png, info, width, height, bits, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The image as a PNG of its channels and of 8 or 16 bits.
Bytes png_of(const RasterImage& image) {
  // Indexed by the channel count, 1 to 4; entry 0 only fills the slot so that no subtraction is
  // needed.
  static constexpr int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                  PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const bool sixteen = image.max_value == 65535;
  EXPECT_TRUE(image.max_value == 255 || sixteen);
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * image.channels;
  std::vector<png_byte> bytes;
  for (const std::uint16_t s : image.samples) {
    // PNG stores 16-bit samples with the high byte first. A sample of 0x1234 becomes 0x12, 0x34;
    // an 8-bit image gets the low byte alone.
    if (sixteen) bytes.push_back(static_cast<png_byte>(s >> 8));
    bytes.push_back(static_cast<png_byte>(s));
  }
  // The row pointers are taken only once bytes is complete, because a later push_back could move
  // its storage. A 16-bit RGB row of 37 pixels spans 37 * 3 * 2 = 222 bytes.
  std::vector<png_bytep> rows;
  for (int y = 0; y < image.height; ++y)
    rows.push_back(bytes.data() + y * row_samples * (sixteen ? 2 : 1));
  Bytes out;
  EXPECT_TRUE(write_png(image.width, image.height, types[image.channels], sixteen ? 16 : 8,
                        rows.data(), &out));
  return out;
}

// The size check is an ASSERT, which leaves this helper before the sample loop could index past
// the shorter image. It does not end the calling test, so later comparisons still run.
void expect_same(const RasterImage& got, const RasterImage& expected) {
  EXPECT_EQ(got.width, expected.width);
  EXPECT_EQ(got.height, expected.height);
  EXPECT_EQ(got.channels, expected.channels);
  EXPECT_EQ(got.max_value, expected.max_value);
  ASSERT_EQ(got.samples.size(), expected.samples.size());
  std::size_t differing = 0, first = 0;
  // Counting down makes the last assignment to first the lowest differing index. The
  // test-then-decrement form also ends correctly at 0 with an unsigned index.
  for (std::size_t i = got.samples.size(); i-- > 0;)
    if (got.samples[i] != expected.samples[i]) ++differing, first = i;
  // The streamed samples are evaluated only on failure, when at least one sample differs, so two
  // empty images never index samples[0].
  EXPECT_EQ(differing, 0u) << "first at sample " << first << ": " << got.samples[first]
                           << " instead of " << expected.samples[first];
}

// The file read gives the picture, and the same image as that picture's PNG.
void expect_reads_as(const Bytes& file, const RasterImage& picture) {
  // The second comparison sends the same picture through decode_image as a PNG, so the two readers
  // must agree in size, channels and range as well as in values. The picture's max_value must be
  // 255 or 65535, the two depths png_of can write.
  const RasterImage read = decode_image(file);
  expect_same(read, picture);
  expect_same(read, decode_image(png_of(picture)));
}

// The error a file gives, with what the decoder printed on standard error (nothing expected).
std::string error_of(const Bytes& file, const ImageLimits& limits = {}) {
  ::testing::internal::CaptureStderr();
  // Stays empty when decoding succeeds, so callers read an empty result as "the file was
  // accepted".
  std::string message;
  try {
    // Only the error matters here, so the decoded image is dropped. An exception of a type other
    // than Error is not turned into a message and leaves this function.
    decode_image(file, limits);
  } catch (const Error& error) {
    message = error.what();
  }
  // Reached after a success as well as after an Error, so each capture is closed before the next
  // call opens one. The capture works on the file descriptor and therefore also sees what C
  // libraries print.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  return message;
}

// ---- JPEG --------------------------------------------------------------------------------------

struct JpegSpec {
  // 1 is written as grey, 3 as RGB input and 4 as CMYK; encode_jpeg treats other counts as RGB.
  int channels;
  int quality;
  bool progressive = false;
  bool full_chroma = false;  // 4:4:4 instead of the default 4:2:0
  // Counted in rows of coded blocks, not in pixel rows; 0 writes no restart markers.
  int restart_rows = 0;
};

// Samples are interleaved, width * height * channels of them, in 0..255. The standard error
// handler exits the process on a fatal error, so a failed encode ends the whole test program
// instead of returning.
Bytes encode_jpeg(const JpegSpec& spec, int width, int height, const std::vector<int>& samples) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // Starting from null makes jpeg_mem_dest allocate the buffer itself. It belongs to this function
  // afterwards and is released with free, not by jpeg_destroy_compress.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = spec.channels;
  info.in_color_space = spec.channels == 1   ? JCS_GRAYSCALE
                        : spec.channels == 4 ? JCS_CMYK
                                             : JCS_RGB;
  // The defaults depend on in_color_space, so that has to be set first. Quality, progression and
  // sampling come after, since this call would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, spec.quality, TRUE);
  if (spec.progressive) jpeg_simple_progression(&info);
  // By default the first component is sampled 2 x 2 against 1 x 1 for the chroma ones. Lowering it
  // to 1 x 1 makes all three equal, which is 4:4:4.
  if (spec.full_chroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  info.restart_in_rows = spec.restart_rows;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * spec.channels);
  // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own, and the
  // same field selects the source row below.
  while (info.next_scanline < info.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<JSAMPLE>(samples[info.next_scanline * row.size() + i]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // The memory destination stores the final buffer and size only when compression finishes, so
  // neither may be read before this call.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// The file decoded by libjpeg itself, every setting left as it comes.
RasterImage libjpeg_decoded(const Bytes& file) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // The output size and component count are final only after jpeg_start_decompress. The image
  // begins without samples, and each scanline read is appended.
  RasterImage image =
      raster(info.output_width, info.output_height, info.output_components, 255, {});
  std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    image.samples.insert(image.samples.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// Must stay baseline: oversized_files looks for the bytes 0xff 0xc0 of a baseline frame header,
// and a progressive file would have 0xc2 there.
Bytes small_jpeg() {
  return encode_jpeg({3, 80}, 37, 23, pattern(37, 23, 3, 255));
}

TEST(JpegReader, ReadsAsLibjpegDecodesIt) {
  // The fields are channels, quality, progressive, full_chroma and restart_rows. The fourth entry
  // is therefore 4:4:4 with a restart marker after each row of blocks, and the fifth is
  // progressive grey with one after every two.
  const JpegSpec specs[] = {
      {1, 90}, {3, 75}, {3, 95, true}, {3, 50, false, true, 1}, {1, 30, true, false, 2}};
  for (const JpegSpec& spec : specs) {
    SCOPED_TRACE(std::to_string(spec.channels) + " channels, quality " +
                 std::to_string(spec.quality) + (spec.progressive ? ", progressive" : ""));
    // 37 x 23 is a multiple of neither 8 nor 16, so the right and bottom blocks are only partly
    // covered by the picture and the reader has to crop them.
    const Bytes file = encode_jpeg(spec, 37, 23, pattern(37, 23, spec.channels, 255));
    // JPEG loses detail, so the pattern itself cannot be the expected picture; libjpeg's own
    // decoding of the same file is.
    expect_reads_as(file, libjpeg_decoded(file));
  }
  EXPECT_EQ(error_of(encode_jpeg({4, 90}, 8, 8, pattern(8, 8, 4, 255))),
            "CMYK JPEG is not supported: save it as RGB");
}

// ---- WebP --------------------------------------------------------------------------------------

Bytes encode_webp(int width, int height, bool alpha, bool lossless, const std::vector<int>& v) {
  // The samples are interleaved RGB, or RGBA when alpha is set. Only a lossless file gives them
  // back exactly; for a lossy one the tests compare with libwebp_decoded.
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = lossless;
  config.exact = 1;  // keep the colour of transparent pixels
  WebPPicture picture;
  EXPECT_TRUE(WebPPictureInit(&picture));
  // The import calls fill either the ARGB or the YUV planes according to this flag, so it must be
  // set before them. Lossless coding works from ARGB.
  picture.use_argb = lossless;
  picture.width = width;
  picture.height = height;
  const std::vector<std::uint8_t> samples(v.begin(), v.end());
  const int stride = width * (alpha ? 4 : 3);
  EXPECT_TRUE(alpha ? WebPPictureImportRGBA(&picture, samples.data(), stride)
                    : WebPPictureImportRGB(&picture, samples.data(), stride));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  // Copied out first, because clearing the writer frees its memory.
  Bytes file(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return file;
}

// Each frame holds width * height RGBA samples. Frames are coded losslessly and exactly, so a test
// can compare the decoded first frame with its input.
Bytes encode_animation(int width, int height, const std::vector<std::vector<int>>& frames) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.exact = 1;
  // Timestamps are in milliseconds: two frames start at 0 and 100, and the closing call gets 200.
  int time = 0;
  for (const std::vector<int>& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    const std::vector<std::uint8_t> samples(frame.begin(), frame.end());
    WebPPictureImportRGBA(&picture, samples.data(), width * 4);
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, time, &config));
    WebPPictureFree(&picture);
    time += 100;
  }
  // A null frame marks the end of the animation. Its timestamp gives the last frame its duration,
  // and it has to come before the assembly.
  WebPAnimEncoderAdd(encoder, nullptr, time, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  Bytes file(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return file;
}

// The file decoded by libwebp's simple interface.
RasterImage libwebp_decoded(const Bytes& file, bool alpha) {
  int width = 0, height = 0;
  // libwebp allocates the pixels and returns null for a file it cannot decode. They are copied
  // into the image and then released with WebPFree.
  std::uint8_t* pixels = alpha ? WebPDecodeRGBA(file.data(), file.size(), &width, &height)
                               : WebPDecodeRGB(file.data(), file.size(), &width, &height);
  EXPECT_NE(pixels, nullptr);
  const int channels = alpha ? 4 : 3;
  RasterImage image = raster(width, height, channels, 255, {});
  image.samples.assign(pixels, pixels + static_cast<std::size_t>(width) * height * channels);
  WebPFree(pixels);
  return image;
}

// Lossy and without alpha gives the plain layout with the frame header right after the first chunk
// header. oversized_files depends on it when it patches the size at bytes 26 and 28.
Bytes small_webp() {
  return encode_webp(37, 23, false, false, pattern(37, 23, 3, 255));
}

TEST(WebpReader, ReadsLossyAsLibwebpAndLosslessExactly) {
  // The alpha samples come from the pattern too, so the RGBA cases contain partly transparent
  // pixels and not only opaque ones.
  const std::vector<int> rgb = pattern(37, 23, 3, 255), rgba = pattern(37, 23, 4, 255);
  {
    SCOPED_TRACE("lossy RGB");
    const Bytes file = encode_webp(37, 23, false, false, rgb);
    // The expected picture has three channels: a file written without alpha must not gain an
    // opaque alpha channel.
    expect_reads_as(file, libwebp_decoded(file, false));
  }
  {
    SCOPED_TRACE("lossy with alpha");
    const Bytes file = encode_webp(37, 23, true, false, rgba);
    expect_reads_as(file, libwebp_decoded(file, true));
  }
  {
    SCOPED_TRACE("lossless with alpha");
    expect_reads_as(encode_webp(37, 23, true, true, rgba), raster(37, 23, 4, 255, rgba));
  }
  {
    SCOPED_TRACE("lossless RGB");
    expect_reads_as(encode_webp(37, 23, false, true, rgb), raster(37, 23, 3, 255, rgb));
  }
}

TEST(WebpReader, AnimationGivesItsFirstFrame) {
  std::vector<int> first = pattern(21, 14, 4, 255, 1), second = pattern(21, 14, 4, 255, 2);
  // p / 4 is the pixel number in a picture 21 wide, so the remainder is its column and the
  // quotient its row. Columns 0 to 4 of rows 0 to 3 are cleared; p = 88 is pixel 22, at column 1,
  // row 1.
  for (std::size_t p = 0; p < first.size(); p += 4)  // a transparent corner, colour and all
    if (p / 4 % 21 < 5 && p / 4 / 21 < 4) std::fill(first.begin() + p, first.begin() + p + 4, 0);
  // Only the first frame's samples are expected, so neither the later frame nor the number of
  // frames may show in the result.
  expect_reads_as(encode_animation(21, 14, {first, second}), raster(21, 14, 4, 255, first));
}

// ---- GIF ---------------------------------------------------------------------------------------

int append_gif(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the Bytes given to EGifOpen. giflib takes a return value other than the requested
  // length as a write error.
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A frame may cover only part of the screen: left and top are its offset, and indices holds width
// * height entries relative to the frame.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  // Written as -1 in the tests, the value of NO_TRANSPARENT_COLOR. Other values are indices into
  // the frame's colour table.
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> local;  // a local colour table, or none
  // In picture order from the top even when interlaced is set; encode_gif does the reordering.
  std::vector<int> indices;
};

// giflib accepts only a power of two as the count and returns null otherwise; the tests pass 8 or
// 16 colours. The caller owns the map and frees it with GifFreeMapObject.
ColorMapObject* colour_map(const std::vector<GifColorType>& colours) {
  return GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
}

// Writes the screen, then for each frame a control block, an image descriptor and the pixel rows.
// Every index must be below the size of the table that applies, the local one if there is one and
// the global one otherwise.
Bytes encode_gif(int width, int height, const std::vector<GifColorType>& global,
                 const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  // Selects GIF89a, the version that has the graphics control blocks written below. The header
  // goes out with the screen descriptor, so this must come first.
  EGifSetGifVersion(gif, true);
  ColorMapObject* screen_map = global.empty() ? nullptr : colour_map(global);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, screen_map), GIF_OK);
  for (const GifFrame& frame : frames) {
    // Zeroed, so there is no delay and no disposal method. The block applies to the image that
    // follows it and is therefore written before the image descriptor.
    GraphicsControlBlock control{};
    control.TransparentColor = frame.transparent;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
              GIF_OK);
    ColorMapObject* local = frame.local.empty() ? nullptr : colour_map(frame.local);
    EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                               frame.interlaced, local),
              GIF_OK);
    // giflib keeps its own copy of the table, so this one can go at once. Freeing null is allowed
    // when the frame has no local table.
    GifFreeMapObject(local);
    std::vector<int> order;  // rows in the order the file stores them
    // The four passes of GIF interlacing. With 13 rows the order is 0, 8, then 4, 12, then 2, 6,
    // 10, then 1, 3, 5, 7, 9, 11.
    static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (frame.interlaced ? 4 : 1); ++pass)
      for (int y = frame.interlaced ? start[pass] : 0; y < frame.height;
           y += frame.interlaced ? step[pass] : 1)
        order.push_back(y);
    for (const int y : order) {
      // A copy of one row, since EGifPutLine takes a pointer to non-const pixels.
      std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                     frame.indices.begin() + (y + 1) * frame.width);
      EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
    }
  }
  // Closing writes the trailer and frees gif, so out is complete only after this call.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(screen_map);
  return out;
}

// For i = 3 and seed 3 the colour is 51, 228, 234. With up to 16 entries and a small seed red and
// green fit a byte without wrapping; blue is masked to wrap.
std::vector<GifColorType> gif_colours(int count, int seed) {
  std::vector<GifColorType> colours;
  for (int i = 0; i < count; ++i)
    colours.push_back({static_cast<GifByteType>(i * 16 + seed),
                       static_cast<GifByteType>(255 - i * 9),
                       static_cast<GifByteType>((i * 77 + seed) & 255)});
  return colours;
}

std::vector<int> gif_indices(int width, int height, int count) {
  // pattern yields values in 0..count - 1, so each one is a valid index into a table of count
  // colours.
  std::vector<int> indices = pattern(width, height, 1, count - 1);
  return indices;
}

// One frame that fills the screen, with a global table of 16 colours. oversized_files skips
// exactly those 48 bytes of table to find the image descriptor.
Bytes small_gif() {
  return encode_gif(29, 17, gif_colours(16, 0),
                    {{0, 0, 29, 17, false, -1, {}, gif_indices(29, 17, 16)}});
}

TEST(GifReader, FirstFrameOnTheScreenWithItsTransparency) {
  const std::vector<GifColorType> global = gif_colours(16, 0), local = gif_colours(8, 3);
  {
    SCOPED_TRACE("the whole screen, global colours");
    const std::vector<int> indices = gif_indices(29, 17, 16);
    std::vector<int> expected;
    for (const int i : indices)
      expected.insert(expected.end(), {global[i].Red, global[i].Green, global[i].Blue});
    // The frame covers the whole screen and has no transparent index, so three channels are
    // expected; the next case needs four.
    expect_reads_as(encode_gif(29, 17, global, {{0, 0, 29, 17, false, -1, {}, indices}}),
                    raster(29, 17, 3, 255, expected));
  }
  {
    SCOPED_TRACE("interlaced, transparent, local colours, inside a larger screen, then more");
    // It covers columns 3 to 21 and rows 2 to 14 of the 29 x 17 screen. Index 5 is transparent,
    // and colours come from the 8 local entries and not from the global table.
    const GifFrame first{3, 2, 19, 13, true, 5, local, gif_indices(19, 13, 8)};
    // The second frame has a colour table of its own too: giflib's encoder leaks a local table
    // that a frame without one follows.
    const GifFrame second{0, 0, 29, 17, false, -1, local, std::vector<int>(29 * 17, 1)};
    std::vector<int> expected(29 * 17 * 4, 0);  // uncovered and transparent: 0, 0, 0, 0
    for (int y = 0; y < first.height; ++y)
      for (int x = 0; x < first.width; ++x) {
        const int i = first.indices[y * first.width + x];
        // Leaves the zeros in place: a transparent pixel is expected without the colour its index
        // has in the table.
        if (i == first.transparent) continue;
        // Moves from frame to screen coordinates. The frame's first pixel lands at sample (2 * 29
        // + 3) * 4 = 244.
        int* out = &expected[((y + first.top) * 29 + x + first.left) * 4];
        out[0] = local[i].Red, out[1] = local[i].Green, out[2] = local[i].Blue, out[3] = 255;
      }
    expect_reads_as(encode_gif(29, 17, global, {first, second}), raster(29, 17, 4, 255, expected));
  }
}

// ---- TIFF --------------------------------------------------------------------------------------

struct TiffSpec {
  // Names the case in SCOPED_TRACE; it is not written to the file.
  const char* name;
  int channels;
  int bits;
  int photometric;
  int compression = COMPRESSION_NONE;
  // Byte order of the file only; the samples given to libtiff stay in the machine's order.
  bool big_endian = false;
  bool separate = false;
  int tile = 0;  // tile side; 0 for strips (3 rows each)
  // Written only when channels exceeds the colours that photometric implies, as in RGB with four
  // channels.
  int extra = EXTRASAMPLE_UNASSALPHA;
  int format = SAMPLEFORMAT_UINT;
};

// The samples as the file holds them (sample_values) written by libtiff, a page a picture.
Bytes encode_tiff(const fs::path& path, const TiffSpec& spec, int width, int height,
                  const std::vector<int>& samples, const std::vector<std::uint16_t>& palette = {},
                  int pages = 1) {
  // The second letter of the mode forces the byte order. Opening for writing truncates the file,
  // so one path can serve many calls in turn.
  TIFF* tif = TIFFOpen(path.c_str(), spec.big_endian ? "wb" : "wl");
  EXPECT_NE(tif, nullptr);
  // Each pass writes the same picture into a directory of its own.
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.format);
    // libtiff's JPEG codec takes RGB and stores YCbCr.
    if (spec.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 spec.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const int colours = spec.photometric == PHOTOMETRIC_RGB || spec.photometric == PHOTOMETRIC_YCBCR
                            ? 3
                        : spec.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                    : 1;
    // One extra sample is declared at most, so a spec may have only one channel beyond its
    // colours.
    if (spec.channels > colours) {
      const std::uint16_t extra[1] = {static_cast<std::uint16_t>(spec.extra)};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!palette.empty()) {
      // The palette holds all reds, then all greens, then all blues, as the TIFF colour map does.
      // Its 48 values are three runs of 16.
      const std::size_t n = palette.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, palette.data(), palette.data() + n,
                   palette.data() + 2 * n);
    }
    // The predictor tag belongs to these two codecs, so it can be set only after the compression.
    // Horizontal differencing needs whole-byte samples, hence none below 8 bits.
    if (spec.compression == COMPRESSION_ADOBE_DEFLATE || spec.compression == COMPRESSION_LZW)
      TIFFSetField(tif, TIFFTAG_PREDICTOR, spec.bits >= 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    // A strip is as wide as the image and 3 rows high; a tile is square.
    const int block_width = spec.tile ? spec.tile : width, block_height = spec.tile ? spec.tile : 3;
    if (spec.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tile);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    }
    // With separate planes every block holds one channel and the blocks are repeated for each
    // plane; otherwise one block holds all channels interleaved.
    const int planes = spec.separate ? spec.channels : 1, per = spec.separate ? 1 : spec.channels;
    // Rows are padded to a whole byte: 37 samples of 4 bits are 148 bits and take 19 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(block_width) * per * spec.bits + 7) / 8;
    for (int plane = 0; plane < planes; ++plane)
      for (int y0 = 0; y0 < height; y0 += block_height)
        for (int x0 = 0; x0 < width; x0 += block_width) {
          // Tiles always have their full height, even past the bottom edge, while the last strip
          // is cut short. With 23 rows, the strip that starts at row 21 has 2.
          const int rows = spec.tile ? block_height : std::min(block_height, height - y0);
          // Zeroed because the loops below write only pixels inside the image, and because packed
          // samples are ORed into their bytes.
          std::vector<std::uint8_t> block(row_bytes * rows, 0);
          for (int y = y0; y < std::min(y0 + rows, height); ++y)
            for (int x = x0; x < std::min(x0 + block_width, width); ++x)
              for (int k = 0; k < per; ++k) {
                const int v =
                    samples[(y * width + x) * spec.channels + (spec.separate ? plane : k)];
                // Position within the block's row, counted in samples and not in bytes; each depth
                // below converts it in its own way.
                const std::size_t i = static_cast<std::size_t>(x - x0) * per + k;
                std::uint8_t* row = block.data() + (y - y0) * row_bytes;
                if (spec.bits == 16) {
                  const std::uint16_t s = static_cast<std::uint16_t>(v);
                  std::memcpy(row + 2 * i, &s, 2);  // libtiff takes the machine's order
                } else if (spec.bits == 32) {
                  continue;  // floating-point zeros
                } else if (spec.bits == 8) {
                  row[i] = static_cast<std::uint8_t>(v);
                } else {
                  // Packed samples fill a byte from its high bits. At 4 bits, sample 0 is shifted
                  // by 4 and sample 1 by 0 in byte 0; at 1 bit, sample 10 is shifted by 5 in byte
                  // 1.
                  row[i * spec.bits / 8] |=
                      static_cast<std::uint8_t>(v << (8 - spec.bits - i * spec.bits % 8));
                }
              }
          if (spec.tile) {
            TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), block.data(),
                                 static_cast<tmsize_t>(block.size()));
          } else {
            TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), block.data(),
                                  static_cast<tmsize_t>(block.size()));
          }
        }
    // Ends the page, so the tags for the next one have to be set again from the start.
    TIFFWriteDirectory(tif);
  }
  // Closing flushes what libtiff still holds, so the file is read back only afterwards. It stays
  // on disk for callers that open it again.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TiffReader : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time from writing to the same file.
  fs::path path_ =
      fs::temp_directory_path() / ("image_formats_test_" + std::to_string(getpid()) + ".tif");
  void TearDown() override { fs::remove(path_); }
};

TEST_F(TiffReader, EachLayoutReadsAsItsPng) {
  const TiffSpec specs[] = {
      {"grey 8, LZW", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"grey 16, deflate, big-endian, tiled", 1, 16, PHOTOMETRIC_MINISBLACK,
       COMPRESSION_ADOBE_DEFLATE, true, false, 16},
      {"RGB 8, PackBits, separate planes", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, false,
       true},
      {"RGBA 16, big-endian", 4, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, true},
      {"grey+alpha 8, tiled, separate planes", 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false,
       true, 16},
      {"grey 4", 1, 4, PHOTOMETRIC_MINISBLACK},
      {"RGB with an unspecified extra sample", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, false,
       false, 0, EXTRASAMPLE_UNSPECIFIED},
  };
  for (const TiffSpec& spec : specs) {
    SCOPED_TRACE(spec.name);
    const int top = (1 << spec.bits) - 1;
    const std::vector<int> samples = pattern(37, 23, spec.channels, top);
    std::vector<int> expected;
    // An extra sample of unspecified meaning is expected to be dropped, which leaves RGB. One
    // declared as alpha is kept as a channel.
    const int kept = spec.extra == EXTRASAMPLE_UNSPECIFIED ? 3 : spec.channels;
    // Walks the interleaved samples and skips the dropped channel. Depths below 8 bits are
    // stretched to 0..255, so a 4-bit 7 becomes 7 * 255 / 15 = 119.
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (static_cast<int>(i % spec.channels) < kept)
        expected.push_back(spec.bits < 8 ? samples[i] * 255 / top : samples[i]);
    expect_reads_as(encode_tiff(path_, spec, 37, 23, samples),
                    raster(37, 23, kept, spec.bits == 16 ? 65535 : 255, expected));
  }
}

TEST_F(TiffReader, PalettesWhiteIsZeroPremultipliedAlphaAndPages) {
  {
    SCOPED_TRACE("4-bit palette, two pages");
    // Colour map entries have 16 bits; multiplying by 257 repeats a byte in both halves, so
    // dividing by 257 gives it back exactly. Entry 1 is red 17, green 254, blue 50.
    std::vector<std::uint16_t> palette(48);
    for (int i = 0; i < 16; ++i)
      palette[i] = static_cast<std::uint16_t>(i * 17 * 257),
      palette[16 + i] = static_cast<std::uint16_t>((255 - i) * 257),
      palette[32 + i] = static_cast<std::uint16_t>((i * 50 % 256) * 257);
    const std::vector<int> indices = pattern(37, 23, 1, 15);
    std::vector<int> expected;
    for (const int i : indices)
      expected.insert(expected.end(),
                      {palette[i] / 257, palette[16 + i] / 257, palette[32 + i] / 257});
    // The expected picture has the height of a single page, so the second one must not be
    // appended.
    expect_reads_as(
        encode_tiff(path_, {"", 1, 4, PHOTOMETRIC_PALETTE}, 37, 23, indices, palette, 2),
        raster(37, 23, 3, 255, expected));
  }
  {
    SCOPED_TRACE("1-bit white is zero");
    const std::vector<int> bits = pattern(37, 23, 1, 1);
    std::vector<int> expected;
    // In this layout a set bit is black, so the values come out inverted as well as stretched to
    // 255.
    for (const int b : bits)
      expected.push_back(b ? 0 : 255);
    expect_reads_as(
        encode_tiff(path_, {"", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS}, 37, 23, bits),
        raster(37, 23, 1, 255, expected));
  }
  {
    SCOPED_TRACE("premultiplied grey+alpha");
    // Alphas 0, 51 and 255 and greys that are multiples of 5: premultiplied exactly, and back.
    std::vector<int> stored, expected;
    for (int p = 0; p < 37 * 23; ++p) {
      // 51 is a fifth of 255, so a grey that is a multiple of 5 is stored without rounding. Pixel
      // 1 has grey 185, is stored as 185 * 51 / 255 = 37, and comes back as 37 * 255 / 51 = 185.
      const int alpha = p % 3 == 0 ? 0 : p % 3 == 1 ? 51 : 255;
      const int grey = (p * 37 % 52) * 5;
      stored.insert(stored.end(), {grey * alpha / 255, alpha});
      // At alpha 0 the stored grey is 0 and the original cannot be recovered, so 0 is expected.
      expected.insert(expected.end(), {alpha == 0 ? 0 : grey, alpha});
    }
    expect_reads_as(encode_tiff(path_,
                                {"", 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false,
                                 0, EXTRASAMPLE_ASSOCALPHA},
                                37, 23, stored),
                    raster(37, 23, 2, 255, expected));
  }
}

// The JPEG codec's YCbCr, as libtiff's own RGBA reader turns it to RGB.
TEST_F(TiffReader, JpegYCbCrReadsAsLibtiffsRgbaReaderGivesIt) {
  const Bytes file =
      encode_tiff(path_, {"", 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, false, false, 16}, 37, 23,
                  pattern(37, 23, 3, 255));
  // Opens the file that encode_tiff just wrote; it remains at path_ until TearDown.
  TIFF* tif = TIFFOpen(path_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::vector<std::uint32_t> rgba(37 * 23);
  // The top-left orientation gives the rows from the top down, as RasterImage holds them;
  // libtiff's plain RGBA call would start with the bottom row.
  ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, 37, 23, rgba.data(), ORIENTATION_TOPLEFT, 1));
  TIFFClose(tif);
  std::vector<int> rgb;
  // Each word packs four 8-bit samples. Alpha is left out because the file has none and the reader
  // is expected to return three channels.
  for (const std::uint32_t p : rgba)
    rgb.insert(rgb.end(), {static_cast<int>(TIFFGetR(p)), static_cast<int>(TIFFGetG(p)),
                           static_cast<int>(TIFFGetB(p))});
  expect_reads_as(file, raster(37, 23, 3, 255, rgb));
}

TEST_F(TiffReader, CmykAndFloatingPointAreRefused) {
  EXPECT_EQ(
      error_of(encode_tiff(path_, {"", 4, 8, PHOTOMETRIC_SEPARATED}, 5, 4, pattern(5, 4, 4, 255))),
      "CMYK TIFF is not supported: save it as RGB");
  EXPECT_EQ(error_of(encode_tiff(path_,
                                 {"", 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false,
                                  0, EXTRASAMPLE_UNASSALPHA, SAMPLEFORMAT_IEEEFP},
                                 5, 4, std::vector<int>(20, 0))),
            "floating-point TIFF is not supported: save it with integer samples");
}

// Written in little-endian order, which set_tiff_tag requires. It overwrites whatever is at path.
Bytes small_tiff(const fs::path& path) {
  return encode_tiff(path, {"", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW}, 37, 23,
                     pattern(37, 23, 3, 255));
}

// ---- BMP ---------------------------------------------------------------------------------------

Bytes file_bytes(const fs::path& path) {
  // A file that cannot be opened gives empty Bytes here and no error of its own.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ImageMagick's files, each beside ImageMagick's PNG of the same picture: BMP in the layouts it
// writes, and a JPEG decoded by ImageMagick through libjpeg-turbo.
TEST(ImageMagickFiles, ReadAsTheirPngs) {
  // GIF, TIFF, WebP and BMP versions of one picture share picture.png. The JPEG needs its own PNG,
  // since its lossy decoding differs from that picture.
  const std::pair<const char*, const char*> pairs[] = {
      {"rgb24.bmp", "rgb24.png"},       {"core24.bmp", "core24.png"},
      {"rgba32.bmp", "rgba32.png"},     {"palette8.bmp", "palette8.png"},
      {"palette4.bmp", "palette4.png"}, {"mono1.bmp", "mono1.png"},
      {"rle8.bmp", "rle8.png"},         {"picture.jpg", "picture_jpg.png"},
      {"picture.gif", "picture.png"},   {"picture.tif", "picture.png"},
      {"picture.webp", "picture.png"},  {"picture.bmp", "picture.png"}};
  // The build must define this macro as the directory that holds the format files.
  const fs::path dir = RDOT_FORMATS_DIR;
  for (const auto& [file, png] : pairs) {
    SCOPED_TRACE(file);
    expect_same(decode_image(file_bytes(dir / file)), decode_image(file_bytes(dir / png)));
  }
}

// Little-endian, dropping anything above 16 bits. The caller must make sure that at + 1 lies
// inside b.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xffff), put16(b, at + 2, v >> 16);
}

// A BMP with a 40-byte header, then the palette (BGRX) or masks, then the pixel data.
Bytes bmp_file(int width, int height, int bits, int compression, const Bytes& between,
               const Bytes& data) {
  // 54 is the 14-byte file header plus the 40-byte info header. Fields not set below stay 0,
  // including the palette size, where 0 means the full 2^bits entries.
  Bytes b(54 + between.size() + data.size(), 0);
  b[0] = 'B', b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(54 + between.size() + data.size()));
  put32(b, 10, static_cast<std::uint32_t>(54 + between.size()));
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(width));
  // A negative height wraps to its two's complement, which is how BMP marks rows stored from the
  // top down.
  put32(b, 22, static_cast<std::uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, static_cast<std::uint32_t>(bits));
  put32(b, 30, static_cast<std::uint32_t>(compression));
  std::copy(between.begin(), between.end(), b.begin() + 54);
  std::copy(data.begin(), data.end(), b.begin() + 54 + static_cast<std::ptrdiff_t>(between.size()));
  return b;
}

TEST(BmpReader, RunsSkipsBitFieldsAndTopDownRows) {
  // Palette: entry i is (i * 10, i * 20, i * 30) in RGB, stored BGRX.
  Bytes palette;
  for (int i = 0; i < 16; ++i)
    palette.insert(palette.end(),
                   {static_cast<std::uint8_t>(i * 30), static_cast<std::uint8_t>(i * 20),
                    static_cast<std::uint8_t>(i * 10), 0});
  // Matches the stored palette only for indices up to 8, because 9 * 30 = 270 no longer fits the
  // palette's byte. The test uses indices 0 to 6.
  const auto colours = [](std::vector<int> indices) {
    std::vector<int> out;
    for (const int i : indices)
      out.insert(out.end(), {i * 10, i * 20, i * 30});
    return out;
  };
  {
    SCOPED_TRACE("RLE4: a run, absolute pixels, a move, end of line, end of bitmap");
    // Bottom row: 3 pixels alternating 1, 2; then absolute 3, 4, 5 (padded); end of line.
    // Top row: move right 2; run of 2 of 6; end of bitmap. Skipped pixels take entry 0.
    const Bytes data = {3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 0, 2, 0x66, 0, 1};
    // A positive height stores the bottom row first, so the expected picture lists the second
    // encoded row before the first. The 0 at the very end is the seventh pixel that the first
    // encoded row leaves out.
    expect_reads_as(bmp_file(7, 2, 4, 2, palette, data),
                    raster(7, 2, 3, 255, colours({0, 0, 6, 6, 0, 0, 0, 1, 2, 1, 3, 4, 5, 0})));
  }
  {
    SCOPED_TRACE("16-bit 5-6-5 bit fields, top-down");
    Bytes masks(12);
    put32(masks, 0, 0xf800), put32(masks, 4, 0x07e0), put32(masks, 8, 0x001f);
    // Two rows of two pixels (4 bytes a row): pure red, a mid grey; blue + 1 green step, white.
    Bytes data(8);
    put16(data, 0, 0xf800), put16(data, 2, (15 << 11) | (31 << 5) | 15);
    put16(data, 4, (1 << 5) | 31), put16(data, 6, 0xffff);
    // Each field is stretched from its own range to 0..255: 15 of 31 gives 123, 31 of 63 gives
    // 125, and 1 of 63 gives 4.
    expect_reads_as(bmp_file(2, -2, 16, 3, masks, data),
                    raster(2, 2, 3, 255, {255, 0, 0, 123, 125, 123, 0, 4, 255, 255, 255, 255}));
  }
  {
    SCOPED_TRACE("alpha bit fields with a 52-byte header, which holds three masks");
    Bytes file = bmp_file(1, 1, 32, 6, Bytes(12), {10, 20, 30, 40});
    // The three masks written at 54 now count as part of the header. The pixel offset needs no
    // change: 14 + 52 is 66, the same as 54 + 12.
    put32(file, 14, 52);
    put32(file, 54, 0xff), put32(file, 58, 0xff00), put32(file, 62, 0xff0000);
    // Red is the lowest byte under these masks, so the pixel reads 10, 20, 30. With no fourth mask
    // the 40 must not appear as alpha.
    expect_reads_as(file, raster(1, 1, 3, 255, {10, 20, 30}));
  }
  {
    SCOPED_TRACE("pixel data said to start inside the header");
    Bytes file = bmp_file(2, 1, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0});
    // Points at byte 30, before the headers end at 54, while the rest of the file stays well
    // formed.
    put32(file, 10, 30);
    EXPECT_EQ(error_of(file), "bad BMP: the pixel data starts inside the header");
  }
  {
    SCOPED_TRACE("32-bit without compression: the fourth byte is not alpha");
    const Bytes data = {1, 2, 3, 200, 4, 5, 6, 0};
    expect_reads_as(bmp_file(2, 1, 32, 0, {}, data), raster(2, 1, 3, 255, {3, 2, 1, 6, 5, 4}));
  }
}

Bytes small_bmp() {
  return file_bytes(fs::path(RDOT_FORMATS_DIR) / "palette8.bmp");
}

// ---- Broken files ------------------------------------------------------------------------------

struct Sample {
  const char* format;
  Bytes file;
  std::size_t tail;  // trailing bytes that the first picture does not need
};

// Building the list also writes the TIFF sample to tiff_path, so the path must be writable.
std::vector<Sample> samples_of_each_format(const fs::path& tiff_path) {
  return {{"JPEG", small_jpeg(), 0},
          {"WebP", small_webp(), 0},
          {"GIF", small_gif(), 1},  // the trailer
          {"TIFF", small_tiff(tiff_path), 0},
          {"BMP", small_bmp(), 0}};
}

// Derived only to get path_ and its removal, under a suite name of its own.
class BrokenFiles : public TiffReader {};

TEST_F(BrokenFiles, EveryTruncationIsRefused) {
  for (const Sample& sample : samples_of_each_format(path_)) {
    SCOPED_TRACE(sample.format);
    // The whole file has to be readable first; otherwise every cut would be refused for some
    // unrelated reason and the loop would prove nothing.
    ASSERT_EQ(error_of(sample.file), "");
    std::size_t accepted = 0;
    // Adding the tail on the left avoids an unsigned subtraction. For the GIF the loop stops
    // before the length that lacks only the trailer, as that file may still be read.
    for (std::size_t length = 0; length + sample.tail < sample.file.size(); ++length) {
      const Bytes cut(sample.file.begin(), sample.file.begin() + length);
      if (error_of(cut).empty()) {
        ADD_FAILURE() << "cut to " << length << " of " << sample.file.size() << " bytes: read";
        // Stops after three accepted lengths, so one broken reader does not flood the output with
        // a failure for each byte.
        if (++accepted == 3) break;
      }
    }
  }
}

TEST_F(BrokenFiles, GarbageAfterTheSignatureIsRefused) {
  // The WebP entry states 200 bytes after its first 8, and the finished file has 204 there, so it
  // is not refused merely for being shorter than it claims.
  const std::vector<std::pair<const char*, Bytes>> signatures = {
      {"JPEG", {0xff, 0xd8, 0xff}},
      {"WebP", {'R', 'I', 'F', 'F', 200, 0, 0, 0, 'W', 'E', 'B', 'P'}},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a'}},
      {"TIFF", {'I', 'I', 42, 0}},
      {"TIFF", {'M', 'M', 0, 42}},
      {"BMP", {'B', 'M'}}};
  for (const auto& [format, signature] : signatures) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      Bytes file = signature;
      // A fixed generator started from the seed, so a failure can be repeated from the seed in the
      // trace. The bytes come from bits 16 to 23 because the low bits of such a generator repeat
      // quickly.
      unsigned state = seed;
      for (int i = 0; i < 200; ++i) {
        state = state * 1103515245u + 12345u;
        file.push_back(static_cast<std::uint8_t>(state >> 16));
      }
      SCOPED_TRACE(std::string(format) + ", seed " + std::to_string(seed));
      const std::string message = error_of(file);
      EXPECT_NE(message, "");
    }
  }
}

// Patches a 16-bit big-endian value.
void put16_be(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8), b[at + 1] = static_cast<std::uint8_t>(v);
}

// Sets an entry of a little-endian TIFF's first directory to a LONG value.
void set_tiff_tag(Bytes& file, std::uint16_t tag, std::uint32_t value) {
  // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a 16-bit
  // count of entries.
  const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  const std::size_t count = file[ifd] | file[ifd + 1] << 8;
  // An entry takes 12 bytes: tag at 0, type at 2, count at 4 and value at 8.
  for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * count; e += 12) {
    if ((file[e] | file[e + 1] << 8) != tag) continue;
    // The type is changed along with the value, because libtiff may have stored a 16-bit SHORT,
    // which could not hold 100000.
    put16(file, e + 2, TIFF_LONG);
    put32(file, e + 4, 1);
    put32(file, e + 8, value);
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// Files whose headers claim more pixels than the limit, or blocks whose buffers would be huge.
std::vector<std::pair<std::string, Bytes>> oversized_files(const fs::path& tiff_path) {
  // The first string joins a name and a part of the expected message with a bar, and the test
  // splits it there.
  std::vector<std::pair<std::string, Bytes>> files;
  Bytes jpeg = small_jpeg();
  // The bound keeps the last patched byte, i + 8, inside the file. Marker, length and precision
  // take the first 5 bytes, so the height is at i + 5 and the width at i + 7.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // the frame header: height, then width
      put16_be(jpeg, i + 5, 60000), put16_be(jpeg, i + 7, 60000);
      break;
    }
  files.emplace_back("JPEG|60000 x 60000 pixels, over the limit", jpeg);
  // A lossy WebP frame header: 14-bit width and height at 26 and 28.
  Bytes webp = small_webp();
  // 16383 is the largest value that fits 14 bits, and it leaves the two scaling bits above it at
  // 0.
  put16(webp, 26, 16383), put16(webp, 28, 16383);
  files.emplace_back("WebP|16383 x 16383 pixels, over the limit", webp);
  Bytes gif = small_gif();
  put16(gif, 6, 60000), put16(gif, 8, 60000);
  files.emplace_back("GIF screen|60000 x 60000 pixels, over the limit", gif);
  Bytes frame = small_gif();
  // A screen of 1 x 1 passes the limit, so only the frame's own size can cause the refusal.
  put16(frame, 6, 1), put16(frame, 8, 1);
  // Starts after the 6-byte signature, the 7-byte screen descriptor and 16 colours of 3 bytes, so
  // a 0x2c inside the colour table cannot be mistaken for the descriptor.
  for (std::size_t i = 13 + 48; i < frame.size(); ++i)
    if (frame[i] == 0x2c) {  // the image descriptor: left, top, width, height
      put16(frame, i + 5, 60000), put16(frame, i + 7, 60000);
      break;
    }
  files.emplace_back("GIF frame|60000 x 60000 pixels, over the limit", frame);
  Bytes tiff = small_tiff(tiff_path);
  set_tiff_tag(tiff, TIFFTAG_IMAGEWIDTH, 100000);
  set_tiff_tag(tiff, TIFFTAG_IMAGELENGTH, 100000);
  files.emplace_back("TIFF|100000 x 100000 pixels, over the limit", tiff);
  Bytes tiles =
      encode_tiff(tiff_path, {"", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false, 16},
                  2, 2, {1, 2, 3, 4});
  // The image itself stays 2 x 2, well under the pixel limit, while one tile would now take 2^32
  // bytes. The refusal has to come from a check on the tile size.
  set_tiff_tag(tiles, TIFFTAG_TILEWIDTH, 1 << 16);
  set_tiff_tag(tiles, TIFFTAG_TILELENGTH, 1 << 16);
  files.emplace_back("TIFF tiles|tiles larger than the image", tiles);
  Bytes samples = encode_tiff(tiff_path, {"", 1, 8, PHOTOMETRIC_MINISBLACK}, 2, 2, {1, 2, 3, 4});
  // Again the pixel count is tiny; the claimed 65535 samples for each pixel are what must be
  // refused.
  set_tiff_tag(samples, TIFFTAG_SAMPLESPERPIXEL, 65535);
  files.emplace_back("TIFF samples|65535 samples a pixel is not supported", samples);
  Bytes bmp = small_bmp();
  put32(bmp, 18, 100000), put32(bmp, 22, 100000);
  files.emplace_back("BMP|100000 x 100000 pixels, over the limit", bmp);
  return files;
}

TEST_F(BrokenFiles, SizesOverTheLimitAreRefusedBeforeAllocating) {
  // 1048576 pixels, which every patched picture size exceeds: even the smallest, 16383 x 16383, is
  // about 268 million.
  const ImageLimits limits{.max_pixels = 1 << 20};
  for (const auto& [what, file] : oversized_files(path_)) {
    const std::string name = what.substr(0, what.find('|'));
    const std::string expected = what.substr(what.find('|') + 1);
    SCOPED_TRACE(name);
    const std::string message = error_of(file, limits);
    EXPECT_NE(message, "");
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    // In a child: its peak memory stays near what it started with.
    rusage self{};
    // Taken just before the fork, so the child's peak is measured against what this process had
    // already used.
    getrusage(RUSAGE_SELF, &self);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        decode_image(file, limits);
      } catch (const Error&) {
        // _exit ends the child without running the parent's exit handlers or flushing its buffered
        // output a second time. Status 0 stands for the expected Error and 1 for a file that was
        // read.
        _exit(0);
      }
      _exit(1);
    }
    int status = 0;
    rusage used{};
    // wait4 reports the usage of this one child; getrusage for children would mix in the earlier
    // iterations.
    ASSERT_EQ(wait4(child, &status, 0, &used), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Linux gives ru_maxrss in KiB, so the allowance is 32 MiB. A 60000 x 60000 RGB image would
    // need about 10 GB.
    EXPECT_LT(used.ru_maxrss, self.ru_maxrss + 32 * 1024) << "peak KiB";
  }
}

}  // namespace
}  // namespace rdot
