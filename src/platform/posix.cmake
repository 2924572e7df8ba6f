# The POSIX side of a run: local clock, standard streams, terminal and signals.
add_library(rdot_platform_posix STATIC posix_support.cpp)
target_link_libraries(rdot_platform_posix PUBLIC rdot_display PRIVATE rdot_write_all)
rdot_layer_include_root(rdot_platform_posix platform)
