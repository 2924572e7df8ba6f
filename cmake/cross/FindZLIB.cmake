include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(ZLIB::ZLIB)
set(ZLIB_FOUND TRUE)
