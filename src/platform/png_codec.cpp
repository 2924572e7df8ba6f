/*
 * Resolves libpng and libdeflate functions at run time into a table of typed pointers. png_codec()
 * runs load_png_codec() once on the build's two library names and keeps the outcome, good or bad,
 * in a function-local static. The loader opens both libraries before it looks up any name, and a
 * failure at any step closes what it opened. The reason travels outward through the error strings.
 */
#include "platform/png_codec.h"

#include <dlfcn.h>

#include <string>

namespace rdot {

namespace {

// An entry point by name; false, with the reason in error, when the library lacks it.
template <typename Function>
bool find(void* library, const char* library_name, const char* name, Function& entry,
          std::string& error) {
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    error = std::string(library_name) + " has no " + name;
    return false;
  }
  // Function is deduced from the codec member passed in, so each pointer gets that member's
  // declared type; dlsym itself checks no signature.
  entry = reinterpret_cast<Function>(address);
  return true;
}

void* open_library(const char* name, std::string& error) {
  void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, and a later dl call may overwrite its text, so it is copied into
    // error at once.
    const char* reason = ::dlerror();
    error =
        std::string("cannot load ") + name + (reason != nullptr ? std::string(": ") + reason : "");
  }
  return library;
}

}  // namespace

const char* png_library_name() {
  return RDOT_PNG_LIBRARY;
}
const char* deflate_library_name() {
  return RDOT_DEFLATE_LIBRARY;
}

bool load_png_codec(const char* png_library, const char* deflate_library, PngCodec& codec,
                    std::string& error) {
  void* png = open_library(png_library, error);
  if (png == nullptr) return false;
  void* deflate = open_library(deflate_library, error);
  if (deflate == nullptr) {
    ::dlclose(png);
    return false;
  }
  // The && chain stops at the first missing name, so error names that one. Members filled before
  // it keep their addresses, so codec must not be used after a false return.
  const bool found =
      find(png, png_library, "png_create_write_struct", codec.create_write_struct, error) &&
      find(png, png_library, "png_create_info_struct", codec.create_info_struct, error) &&
      find(png, png_library, "png_destroy_write_struct", codec.destroy_write_struct, error) &&
      find(png, png_library, "png_set_longjmp_fn", codec.set_longjmp_fn, error) &&
      find(png, png_library, "png_set_write_fn", codec.set_write_fn, error) &&
      find(png, png_library, "png_get_error_ptr", codec.get_error_ptr, error) &&
      find(png, png_library, "png_get_io_ptr", codec.get_io_ptr, error) &&
      find(png, png_library, "png_error", codec.error, error) &&
      find(png, png_library, "png_longjmp", codec.longjmp, error) &&
      find(png, png_library, "png_set_IHDR", codec.set_IHDR, error) &&
      find(png, png_library, "png_set_PLTE", codec.set_PLTE, error) &&
      find(png, png_library, "png_set_pHYs", codec.set_pHYs, error) &&
      find(png, png_library, "png_write_info", codec.write_info, error) &&
      find(png, png_library, "png_write_chunk", codec.write_chunk, error) &&
      find(deflate, deflate_library, "libdeflate_alloc_compressor", codec.alloc_compressor,
           error) &&
      find(deflate, deflate_library, "libdeflate_zlib_compress_bound", codec.zlib_compress_bound,
           error) &&
      find(deflate, deflate_library, "libdeflate_zlib_compress", codec.zlib_compress, error) &&
      find(deflate, deflate_library, "libdeflate_free_compressor", codec.free_compressor, error);
  if (!found) {
    ::dlclose(deflate);
    ::dlclose(png);
  }
  return found;
}

const PngCodec* png_codec(std::string& error) {
  struct Loaded {
    PngCodec codec{};
    std::string error;
    bool ok = false;
  };
  // C++ initialises this static once, with concurrent first callers waiting. A failed load is kept
  // too and never retried.
  static const Loaded loaded = [] {
    Loaded result;
    result.ok =
        load_png_codec(png_library_name(), deflate_library_name(), result.codec, result.error);
    return result;
  }();
  // On success the caller's error is left untouched; the returned pointer refers to the static.
  if (!loaded.ok) error = loaded.error;
  return loaded.ok ? &loaded.codec : nullptr;
}

}  // namespace rdot
