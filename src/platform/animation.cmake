# Animations in and out: GIF (giflib), WebP (libwebp's animation encoder and decoder), APNG (our
# PNG encoder's frames, libpng's decoder), numbered PNG folders, and videos through the helper.
find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RDOT_ANIMATION_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)
add_library(rdot_animation STATIC
  animation_write.cpp animation_read.cpp gif_animation.cpp webp_animation.cpp video_pipe.cpp)
target_link_libraries(rdot_animation PUBLIC rdot_image_write rdot_image_read rdot_pending_file
  PRIVATE GIF::GIF PkgConfig::RDOT_ANIMATION_WEBP ZLIB::ZLIB)
rdot_layer_include_root(rdot_animation platform)
