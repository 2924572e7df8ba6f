include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(X11::X11)
set(X11_FOUND TRUE)
