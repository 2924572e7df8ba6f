include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(GIF::GIF)
set(GIF_FOUND TRUE)
