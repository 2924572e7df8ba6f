# Files that appear whole or not at all.
add_library(rdot_pending_file STATIC pending_file.cpp)
target_link_libraries(rdot_pending_file PUBLIC rdot_base PRIVATE rdot_write_all)
rdot_layer_include_root(rdot_pending_file platform)

# Images from outside (PNG, Netpbm, JPEG, WebP, GIF, TIFF, BMP), for the stereogram command.
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
add_library(rdot_image_read STATIC image_read.cpp image_formats.cpp image_read_jpeg.cpp
  image_read_webp.cpp image_read_gif.cpp image_read_tiff.cpp image_read_bmp.cpp)
target_link_libraries(rdot_image_read PUBLIC rdot_base PRIVATE PNG::PNG JPEG::JPEG TIFF::TIFF
  PkgConfig::WEBP PkgConfig::GIF Threads::Threads)
rdot_layer_include_root(rdot_image_read platform)

# Pictures of any size to PNG (our own chunk layer over zlib, bands compressed in parallel, the
# checksums by libdeflate), PAM, PPM and PGM.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(rdot_image_write STATIC image_write.cpp)
target_link_libraries(rdot_image_write PUBLIC rdot_display rdot_pending_file
  PRIVATE ZLIB::ZLIB PkgConfig::LIBDEFLATE Threads::Threads)
rdot_layer_include_root(rdot_image_write platform)

# The display's colour indices as PNG, scaled into whole blocks: rdot_render's pictures, the
# window's screenshots and the tests' diffs.
add_library(rdot_screen_png STATIC screen_png.cpp)
target_link_libraries(rdot_screen_png PUBLIC rdot_pending_file rdot_display PRIVATE rdot_image_write)
rdot_layer_include_root(rdot_screen_png platform)
