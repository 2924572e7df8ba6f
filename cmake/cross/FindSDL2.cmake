include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
# <SDL.h>: the headers' own directory first, as sdl2-config gives it.
rdot_host_headers(SDL2::SDL2 /usr/include/SDL2)
# The host's SDL configuration says it has the x86 intrinsics header, which another processor lacks.
set_property(TARGET SDL2::SDL2 PROPERTY INTERFACE_COMPILE_DEFINITIONS SDL_DISABLE_IMMINTRIN_H)
set(SDL2_FOUND TRUE)
