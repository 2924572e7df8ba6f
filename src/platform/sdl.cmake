# The window host and its keyboard, through SDL2.
find_package(SDL2 REQUIRED)
# Xlib only for its error handler: see SdlHost's destructor.
find_package(X11 REQUIRED)

# Pure translation from SDL key events to PC key pairs; testable without a window.
add_library(rdot_key_translation STATIC key_translation.cpp)
target_link_libraries(rdot_key_translation PUBLIC rdot_display SDL2::SDL2)
rdot_layer_include_root(rdot_key_translation platform)

add_library(rdot_platform_sdl STATIC sdl_host.cpp)
target_link_libraries(rdot_platform_sdl
  PUBLIC rdot_display rdot_key_translation SDL2::SDL2
  PRIVATE rdot_screen_png X11::X11)
rdot_layer_include_root(rdot_platform_sdl platform)

# The window of rdot_stereogram view (view_window.h carries no SDL: only its program links SDL).
add_library(rdot_view_window STATIC sdl_view_window.cpp)
target_link_libraries(rdot_view_window PUBLIC rdot_base PRIVATE SDL2::SDL2 X11::X11)
rdot_layer_include_root(rdot_view_window platform)
