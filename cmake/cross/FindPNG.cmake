include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(PNG::PNG)
set(PNG_FOUND TRUE)
set(PNG_INCLUDE_DIRS "")
set(PNG_DEFINITIONS "")
# The host's library, for what reads its name at configure time; nothing links it.
find_library(PNG_LIBRARY NAMES png16 png PATHS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
