# PNG files of the screen's colour indices: libpng writes the file, libdeflate compresses the image.
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Files that appear whole or not at all.
add_library(rdot_pending_file STATIC pending_file.cpp)
target_link_libraries(rdot_pending_file PRIVATE rdot_write_all)
rdot_layer_include_root(rdot_pending_file platform)

# Both libraries are loaded when the first picture is written (png_codec.cpp), by the names that
# the dynamic loader knows them by, so the writer uses their headers but does not link them; the
# Debian package names them in its Depends (cmake/package.cmake).
foreach(library PNG_LIBRARY LIBDEFLATE_LINK_LIBRARIES)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${${library}} OUTPUT_VARIABLE headers)
  string(REGEX MATCH "SONAME +([^\n]+)" soname "${headers}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME in ${${library}}")
  endif()
  set(${library}_SONAME ${CMAKE_MATCH_1})
endforeach()
add_library(rdot_png STATIC png_writer.cpp png_codec.cpp)
target_link_libraries(rdot_png PUBLIC rdot_pending_file rdot_display PRIVATE ${CMAKE_DL_LIBS})
target_include_directories(rdot_png PUBLIC ${PNG_INCLUDE_DIRS} ${LIBDEFLATE_INCLUDE_DIRS})
target_compile_definitions(rdot_png PUBLIC ${PNG_DEFINITIONS} PRIVATE
  RDOT_PNG_LIBRARY="${PNG_LIBRARY_SONAME}" RDOT_DEFLATE_LIBRARY="${LIBDEFLATE_LINK_LIBRARIES_SONAME}")
rdot_layer_include_root(rdot_png platform)

# Images from outside (PNG, Netpbm, JPEG, WebP, GIF, TIFF, BMP), for the stereogram command.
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

# Pictures of any size to PNG (our own chunk layer over zlib, bands compressed in parallel), PAM,
# PPM and PGM.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_library(rdot_image_write STATIC image_write.cpp)
target_link_libraries(rdot_image_write PUBLIC rdot_display rdot_pending_file
  PRIVATE ZLIB::ZLIB PkgConfig::LIBDEFLATE Threads::Threads)
rdot_layer_include_root(rdot_image_write platform)
