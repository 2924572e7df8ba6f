# Animations in and out: GIF (giflib), WebP (libwebp's animation encoder and decoder), APNG (our
# PNG encoder's frames, libpng's decoder), numbered PNG folders, and videos through the helper.
# GIF and WebP are in the codecs (see codecs.h).
find_package(ZLIB REQUIRED)
add_library(rdot_animation STATIC animation_write.cpp animation_read.cpp video_pipe.cpp)
target_link_libraries(rdot_animation PUBLIC rdot_image_write rdot_image_read rdot_pending_file
  PRIVATE ZLIB::ZLIB)
rdot_layer_include_root(rdot_animation platform)
