include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(TIFF::TIFF)
set(TIFF_FOUND TRUE)
