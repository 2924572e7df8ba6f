# The POSIX side of a run: local clock, standard streams, terminal and signals.
add_library(rdot_platform_posix STATIC posix_support.cpp)
target_link_libraries(rdot_platform_posix PUBLIC rdot_display PRIVATE rdot_write_all)
rdot_layer_include_root(rdot_platform_posix platform)

# Large blocks on transparent huge pages (replaces operator new and delete of the program that
# links it). Sanitizer builds keep it too: the small blocks still come from their malloc, which
# tracks them; the huge ones are mappings of their own, which it leaves alone.
add_library(rdot_large_allocations OBJECT large_allocations.cpp)
