# PNG files of the screen's colour indices: libpng writes the file, libdeflate compresses the image.
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Files that appear whole or not at all.
add_library(rdot_pending_file STATIC pending_file.cpp)
target_link_libraries(rdot_pending_file PRIVATE rdot_write_all)
rdot_layer_include_root(rdot_pending_file platform)

add_library(rdot_png STATIC png_writer.cpp)
target_link_libraries(rdot_png PUBLIC rdot_pending_file)
target_link_libraries(rdot_png PUBLIC rdot_display PRIVATE PNG::PNG PkgConfig::LIBDEFLATE)
rdot_layer_include_root(rdot_png platform)

# Images from outside (PNG and Netpbm), for the stereogram command.
add_library(rdot_image_read STATIC image_read.cpp)
target_link_libraries(rdot_image_read PUBLIC rdot_base PRIVATE PNG::PNG)
rdot_layer_include_root(rdot_image_read platform)

# Pictures of any size to PNG (our own chunk layer over zlib, bands compressed in parallel), PAM,
# PPM and PGM.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_library(rdot_image_write STATIC image_write.cpp)
target_link_libraries(rdot_image_write PUBLIC rdot_display rdot_pending_file PRIVATE ZLIB::ZLIB Threads::Threads)
rdot_layer_include_root(rdot_image_write platform)
