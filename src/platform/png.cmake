# PNG files of the screen's colour indices, through libpng.
find_package(PNG REQUIRED)
# Files that appear whole or not at all.
add_library(rdot_pending_file STATIC pending_file.cpp)
target_include_directories(rdot_pending_file PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)

add_library(rdot_png STATIC png_writer.cpp)
target_link_libraries(rdot_png PUBLIC rdot_pending_file)
target_link_libraries(rdot_png PUBLIC rdot_display PRIVATE PNG::PNG)
target_include_directories(rdot_png PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)

# Pictures of any size to PNG (our own chunk layer over zlib, bands compressed in parallel), PAM,
# PPM and PGM.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_library(rdot_image_write STATIC image_write.cpp)
target_link_libraries(rdot_image_write PUBLIC rdot_display rdot_pending_file PRIVATE ZLIB::ZLIB Threads::Threads)
target_include_directories(rdot_image_write PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
