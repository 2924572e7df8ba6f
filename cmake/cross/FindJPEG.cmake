include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(JPEG::JPEG)
set(JPEG_FOUND TRUE)
