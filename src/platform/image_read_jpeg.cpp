// JPEG through libjpeg-turbo, with its default decoding settings.
//
// libjpeg reports errors through an error manager whose error_exit must not return; ours keeps the
// message and longjmps back to the setjmp of the phase that was running. Only plain data lives in
// those phases' frames (no C++ object), so nothing that needs destroying is skipped, and the
// decompressor is destroyed by the caller's guard afterwards. Warnings about damaged data end the
// decoding the same way: libjpeg would fill what it cannot read with grey and carry on.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/image_formats.h"

namespace rdot {
namespace {

// Scans beyond this many are refused: a real progressive file has about ten, and each scan of a
// hostile one would cost a pass over the whole image.
constexpr int max_scans = 200;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool out_of_memory;  // an allocation of libjpeg's failed: not a fault of the file
};

[[noreturn]] void jpeg_on_error(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->out_of_memory = info->err->msg_code == JERR_OUT_OF_MEMORY;
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (level -1) that the pixels are damaged end the decoding; those about markers that do
// not change the pixels are ignored, as are trace messages (levels above 0).
void jpeg_on_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
      return;
    default:
      jpeg_on_error(info);
  }
}

void jpeg_on_output(j_common_ptr) {}

void jpeg_on_progress(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > max_scans) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", max_scans);
    std::longjmp(errors->jump, 1);
  }
}

bool jpeg_create(j_decompress_ptr info, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  return true;
}

bool jpeg_read_the_header(j_decompress_ptr info, JpegErrors* errors,
                          std::span<const std::uint8_t> bytes) {
  if (setjmp(errors->jump)) return false;
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(errors->message, sizeof errors->message, "no image in the file");
    return false;
  }
  return true;
}

// Decodes every row into out (row_samples samples a row) through the one-row buffer row.
bool jpeg_read_rows(j_decompress_ptr info, JpegErrors* errors, std::uint16_t* out,
                    std::size_t row_samples, JSAMPLE* row) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(info);
  if (static_cast<std::size_t>(info->output_width) * info->output_components != row_samples) {
    std::snprintf(errors->message, sizeof errors->message, "unexpected row size");
    return false;
  }
  JSAMPROW rows[1] = {row};
  while (info->output_scanline < info->output_height) {
    const std::size_t y = info->output_scanline;
    if (jpeg_read_scanlines(info, rows, 1) != 1) {
      std::snprintf(errors->message, sizeof errors->message, "truncated image data");
      return false;
    }
    std::uint16_t* samples = out + y * row_samples;
    for (std::size_t i = 0; i < row_samples; ++i)
      samples[i] = row[i];
  }
  return true;
}

[[noreturn]] void jpeg_fail(const JpegErrors& errors) {
  if (errors.out_of_memory) throw std::bad_alloc();
  throw Error(std::string("bad JPEG: ") + errors.message);
}

}  // namespace

RasterImage decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_on_error;
  errors.manager.emit_message = jpeg_on_message;
  errors.manager.output_message = jpeg_on_output;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_on_progress;

  if (!jpeg_create(&info, &errors)) jpeg_fail(errors);
  struct Guard {
    jpeg_decompress_struct* info;
    ~Guard() { jpeg_destroy_decompress(info); }
  } guard{&info};
  info.progress = &progress;
  if (!jpeg_read_the_header(&info, &errors, bytes)) jpeg_fail(errors);
  int channels = 0;
  switch (info.out_color_space) {
    case JCS_GRAYSCALE:
      channels = 1;
      break;
    case JCS_RGB:
      channels = 3;
      break;
    case JCS_CMYK:
      throw Error("CMYK JPEG is not supported: save it as RGB");
    default:
      throw Error("JPEG with " + std::to_string(info.num_components) +
                  " colour components is not supported");
  }
  RasterImage image = allocate_image(info.image_width, info.image_height, channels, 255, limits);
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * channels;
  std::vector<JSAMPLE> row(row_samples);
  if (!jpeg_read_rows(&info, &errors, image.samples.data(), row_samples, row.data()))
    jpeg_fail(errors);
  return image;
}

}  // namespace rdot
