# PNG files of the screen's colour indices, through libpng.
find_package(PNG REQUIRED)
# Files that appear whole or not at all.
add_library(rdot_pending_file STATIC pending_file.cpp)
target_link_libraries(rdot_pending_file PRIVATE rdot_write_all)
target_include_directories(rdot_pending_file PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)

add_library(rdot_png STATIC png_writer.cpp)
target_link_libraries(rdot_png PUBLIC rdot_pending_file)
target_link_libraries(rdot_png PUBLIC rdot_display PRIVATE PNG::PNG rdot_write_all)
target_include_directories(rdot_png PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
