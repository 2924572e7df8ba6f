# When cross-compiling: every unit of the tree is compiled, and only what can run on the target is
# linked. A program or test that needs a library given by host headers alone (cmake/cross) is
# compiled as any other, and in place of its link a script that says so is written.

# rdot_needs_host_library(OUT TARGET [SKIP...]): OUT is TRUE when TARGET, or anything it links
# (followed through the libraries' interface links), is a stand-in of host headers. SKIP names
# targets not followed.
function(rdot_needs_host_library out target)
  set(${out} FALSE PARENT_SCOPE)
  set(pending ${target})
  set(seen ${ARGN})
  while(pending)
    list(POP_FRONT pending current)
    if(current MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(current ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(stand_in ${current} RDOT_HOST_HEADERS_ONLY)
    if(stand_in)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${current} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    list(APPEND pending ${links})
  endwhile()
endfunction()

# rdot_compile_only(TARGET): the executable or module TARGET is compiled with the rest, and its
# link is replaced by a script that says it was not linked (cross/not_linked.sh), so that what
# depends on it still builds.
function(rdot_compile_only target)
  set_target_properties(${target} PROPERTIES
    RULE_LAUNCH_LINK ${PROJECT_SOURCE_DIR}/cmake/cross/not_linked.sh RDOT_CROSS_CHECKED TRUE)
endfunction()

# rdot_compile_only_where_needed(DIRECTORY): applies rdot_compile_only to every executable and
# module defined in DIRECTORY or below it that needs a host library and is not already compiled
# only.
function(rdot_compile_only_where_needed directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(checked ${target} RDOT_CROSS_CHECKED)
    if((type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY") AND NOT checked)
      rdot_needs_host_library(needs ${target})
      if(needs)
        rdot_compile_only(${target})
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    rdot_compile_only_where_needed(${subdirectory})
  endforeach()
endfunction()
