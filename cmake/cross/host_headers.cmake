# Stand-ins for the third-party libraries when cross-compiling with no packages of the target
# architecture installed: interface targets that give the host's headers, searched after the cross
# compiler's own (-idirafter, so the target's C library always wins), and no library. The units that
# use them compile; the programs that need them are compiled but not linked (cross_compile.cmake).

include_guard(GLOBAL)

# rdot_host_headers(TARGET [DIRECTORY...]): an imported interface target TARGET, marked as a
# stand-in, with the host's /usr/include and the given directories (searched first).
function(rdot_host_headers target)
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(multiarch /usr/include/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu)
  set(options "")
  foreach(directory ${ARGN} /usr/include ${multiarch})
    list(APPEND options "SHELL:-idirafter ${directory}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}"
    RDOT_HOST_HEADERS_ONLY TRUE)
endfunction()
define_property(TARGET PROPERTY RDOT_HOST_HEADERS_ONLY
  BRIEF_DOCS "A stand-in for a library of another architecture: headers only, nothing to link")
