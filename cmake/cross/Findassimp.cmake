include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(assimp::assimp)
set(assimp_FOUND TRUE)
