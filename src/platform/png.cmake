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
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)

# What the readers share with the codecs' module (position-independent, for the module).
add_library(rdot_image_parts STATIC image_formats.cpp animation_frames.cpp)
set_target_properties(rdot_image_parts PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(rdot_image_parts PUBLIC rdot_base)
rdot_layer_include_root(rdot_image_parts platform)

# The formats read and written through libjpeg, libwebp, giflib and libtiff (see codecs.h).
add_library(rdot_codecs STATIC image_read_jpeg.cpp image_read_webp.cpp image_read_gif.cpp
  image_read_tiff.cpp animation_read_codecs.cpp gif_animation.cpp webp_animation.cpp)
set_target_properties(rdot_codecs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(rdot_codecs PUBLIC rdot_image_parts rdot_display
  PRIVATE JPEG::JPEG TIFF::TIFF PkgConfig::WEBP PkgConfig::GIF Threads::Threads)
rdot_layer_include_root(rdot_codecs platform)
# ... as the module rdot_codecs.so, beside rdot_stereogram in the build tree; nothing in it is
# left to the program that loads it.
add_library(rdot_codecs_module MODULE codecs_table.cpp)
set_target_properties(rdot_codecs_module PROPERTIES OUTPUT_NAME rdot_codecs PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/apps/rdot_stereogram)
target_link_libraries(rdot_codecs_module PRIVATE rdot_codecs)
if(NOT RDOT_SANITIZE AND NOT RDOT_FUZZ)  # clang's sanitizer runtimes are the program's
  target_link_options(rdot_codecs_module PRIVATE LINKER:--no-undefined)
endif()
# ... linked into a program, or loaded by it from the module on first use. A program that sets
# its property RDOT_CODECS_MODULE gets the loader, every other one the codecs themselves.
add_library(rdot_codecs_linked STATIC codecs_linked.cpp codecs_table.cpp)
target_link_libraries(rdot_codecs_linked PUBLIC rdot_codecs)
add_library(rdot_codecs_loader STATIC codecs_loader.cpp)
target_link_libraries(rdot_codecs_loader PUBLIC rdot_image_parts rdot_display
  PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(rdot_codecs_loader rdot_codecs_module)

add_library(rdot_image_read STATIC image_read.cpp image_read_other.cpp image_read_bmp.cpp)
target_link_libraries(rdot_image_read PUBLIC rdot_base rdot_image_parts
  $<IF:$<BOOL:$<TARGET_PROPERTY:RDOT_CODECS_MODULE>>,rdot_codecs_loader,rdot_codecs_linked>
  PRIVATE PNG::PNG Threads::Threads)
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
