# pkg_check_modules(PREFIX [REQUIRED] [IMPORTED_TARGET] MODULE...) for host-header stand-ins: the
# host's pkg-config says where the modules' headers are; the target PkgConfig::PREFIX gives them
# (cmake/cross/host_headers.cmake) and PREFIX_LINK_LIBRARIES names the host's files, which nothing
# links.
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
find_program(PKG_CONFIG_EXECUTABLE pkg-config REQUIRED)
set(PkgConfig_FOUND TRUE)
set(PKG_CONFIG_FOUND TRUE)

macro(pkg_check_modules prefix)
  set(_rdot_modules ${ARGN})
  list(REMOVE_ITEM _rdot_modules REQUIRED QUIET IMPORTED_TARGET GLOBAL NO_CMAKE_PATH
    NO_CMAKE_ENVIRONMENT_PATH)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags-only-I ${_rdot_modules}
    OUTPUT_VARIABLE _rdot_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rdot_status)
  if(NOT _rdot_status EQUAL 0)
    message(FATAL_ERROR "pkg-config on the host finds no ${_rdot_modules}")
  endif()
  string(REGEX REPLACE "(^| )-I" ";" _rdot_directories "${_rdot_flags}")
  list(REMOVE_ITEM _rdot_directories "")
  rdot_host_headers(PkgConfig::${prefix} ${_rdot_directories})
  set(${prefix}_FOUND TRUE)
  set(${prefix}_INCLUDE_DIRS "")
  set(${prefix}_LINK_LIBRARIES "")
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --libs-only-l ${_rdot_modules}
    OUTPUT_VARIABLE _rdot_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "(^| )-l" ";" _rdot_names "${_rdot_flags}")
  list(REMOVE_ITEM _rdot_names "")
  foreach(_rdot_name ${_rdot_names})
    find_library(_rdot_library_${_rdot_name} ${_rdot_name}
      PATHS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    list(APPEND ${prefix}_LINK_LIBRARIES ${_rdot_library_${_rdot_name}})
  endforeach()
endmacro()
