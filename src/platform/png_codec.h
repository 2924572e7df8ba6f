// The two libraries that write PNG files, loaded when the first picture is written rather than at
// start, so that a run that writes none never loads them: libpng (the file and its chunks) and
// libdeflate (the image data's compression). PngCodec holds the entry points that the PNG writer
// calls, each with the type that the library's own header declares.
#pragma once

#include <libdeflate.h>
#include <png.h>

#include <string>

namespace rdot {

struct PngCodec {
  decltype(&png_create_write_struct) create_write_struct;
  decltype(&png_create_info_struct) create_info_struct;
  decltype(&png_destroy_write_struct) destroy_write_struct;
  decltype(&png_set_longjmp_fn) set_longjmp_fn;
  decltype(&png_set_write_fn) set_write_fn;
  decltype(&png_get_error_ptr) get_error_ptr;
  decltype(&png_get_io_ptr) get_io_ptr;
  decltype(&png_error) error;
  decltype(&png_longjmp) longjmp;
  decltype(&png_set_IHDR) set_IHDR;
  decltype(&png_set_PLTE) set_PLTE;
  decltype(&png_set_pHYs) set_pHYs;
  decltype(&png_write_info) write_info;
  decltype(&png_write_chunk) write_chunk;
  decltype(&libdeflate_alloc_compressor) alloc_compressor;
  decltype(&libdeflate_zlib_compress_bound) zlib_compress_bound;
  decltype(&libdeflate_zlib_compress) zlib_compress;
  decltype(&libdeflate_free_compressor) free_compressor;
};

// The shared-object names of the two libraries that the build found, as the dynamic loader knows
// them (their SONAME).
const char* png_library_name();
const char* deflate_library_name();

// Loads the libraries png_library and deflate_library and finds every entry point. On success the
// libraries stay loaded for the rest of the process; on failure returns false with a one-line
// reason naming the library (or the entry point) in error, and nothing stays loaded.
bool load_png_codec(const char* png_library, const char* deflate_library, PngCodec& codec,
                    std::string& error);

// The codec of the two libraries above, loaded by the first call (later calls give the same
// result, threads included); nullptr, with the reason in error, when they cannot be loaded.
const PngCodec* png_codec(std::string& error);

}  // namespace rdot
