# Proves that the layer fences hold, run by ctest (see CMakeLists.txt beside it):
#  1. the core includes only standard C++ headers in angle brackets, and no quoted include anywhere in
#     src/ or apps/ climbs out of its include root with "..";
#  2. every probe that includes a header its target may use compiles;
#  3. every probe that includes a header of a layer its target may not use fails to build, and fails
#     because that header is not found.
# The first rule is tried on slips/ as well, where it must find exactly the slips planted there.

include(${PROBES})

# Appends to `out` one line per include in `dir` that breaks the rules; `standard_only` also refuses
# angle-bracket includes other than the C++ standard headers (lower-case names without a dot).
function(find_slips dir standard_only out)
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cpp)
  set(slips ${${out}})
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "<([^>]*)>")
        if(standard_only AND NOT CMAKE_MATCH_1 MATCHES "^[a-z_]+$")
          list(APPEND slips "${file}: ${line}")
        endif()
      elseif(line MATCHES "\"([^\"]*)\"")
        if(CMAKE_MATCH_1 MATCHES "\\.\\.")
          list(APPEND slips "${file}: ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} ${slips} PARENT_SCOPE)
endfunction()

set(planted "")
find_slips(${SOURCE_DIR}/tests/layers/slips TRUE planted)
list(LENGTH planted count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "the include rules found ${count} of the 3 planted slips:\n${planted}")
endif()

set(slips "")
foreach(layer ${core_layers})
  find_slips(${SOURCE_DIR}/src/${layer} TRUE slips)
endforeach()
find_slips(${SOURCE_DIR}/src/platform FALSE slips)
find_slips(${SOURCE_DIR}/apps FALSE slips)
if(slips)
  list(JOIN slips "\n" text)
  message(FATAL_ERROR "includes that bypass the layer fences:\n${text}")
endif()

# Each probe is compiled with the very command the build would use (from compile_commands.json),
# checking syntax only; every compiler message goes to `output`.
file(READ ${BUILD_DIR}/compile_commands.json database)
string(JSON entries LENGTH "${database}")
math(EXPR last "${entries} - 1")
foreach(index RANGE ${last})
  string(JSON entry GET "${database}" ${index})
  string(JSON file GET "${entry}" file)
  if(file MATCHES "/(probe_[a-z_]+)\\.cpp$")
    set(probe_command_${CMAKE_MATCH_1} "${entry}")
  endif()
endforeach()

# Compiles the probes all at once (execute_process runs its commands side by side); sets
# `statuses` to their exit statuses in order, and output_PROBE to each one's messages (each kept in
# a file of its own, since messages written side by side into one pipe would interleave).
set(logs ${BUILD_DIR}/tests/layers/probe_logs)
file(REMOVE_RECURSE ${logs})
file(MAKE_DIRECTORY ${logs})
function(compile_probes probes statuses_out)
  set(commands "")
  foreach(probe ${probes})
    if(NOT DEFINED probe_command_${probe})
      message(FATAL_ERROR "no compile command for ${probe} in ${BUILD_DIR}/compile_commands.json")
    endif()
    string(JSON command GET "${probe_command_${probe}}" command)
    # Every probe lives in one directory, so one working directory serves all their commands.
    string(JSON directory GET "${probe_command_${probe}}" directory)
    separate_arguments(arguments UNIX_COMMAND "${command}")
    list(APPEND commands COMMAND /bin/sh -c "exec \"$@\" >\"$0\" 2>&1" ${logs}/${probe}.log
      ${arguments} -fsyntax-only)
  endforeach()
  execute_process(${commands} WORKING_DIRECTORY ${directory} RESULTS_VARIABLE statuses)
  foreach(probe ${probes})
    file(READ ${logs}/${probe}.log text)
    set(output_${probe} "${text}" PARENT_SCOPE)
  endforeach()
  set(${statuses_out} ${statuses} PARENT_SCOPE)
endfunction()

compile_probes("${allowed_probes}" statuses)
foreach(probe status IN ZIP_LISTS allowed_probes statuses)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${probe}: a target no longer sees a header it may use:\n${output_${probe}}")
  endif()
endforeach()

set(probes "")
foreach(entry ${forbidden_probes})
  string(REPLACE "|" ";" entry ${entry})
  list(GET entry 0 probe)
  list(APPEND probes ${probe})
endforeach()
compile_probes("${probes}" statuses)
set(failures "")
foreach(entry status IN ZIP_LISTS forbidden_probes statuses)
  string(REPLACE "|" ";" entry ${entry})
  list(GET entry 0 probe)
  list(GET entry 1 header)
  string(REPLACE "." "\\." header_pattern ${header})
  # gcc: "x.cpp:1:10: fatal error: a/b.h: No such file or directory"; clang: "... 'a/b.h' file not found".
  if(status EQUAL 0 OR NOT output_${probe} MATCHES
     "${probe}\\.cpp:1:[0-9]+: fatal error: '?${header_pattern}'?(: No such file| file not found)")
    list(APPEND failures "${probe} (${header}): ${output_${probe}}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "forbidden includes that did not fail for want of the header:\n${text}")
endif()
list(LENGTH allowed_probes allowed_count)
list(LENGTH forbidden_probes forbidden_count)
message(STATUS "layer fences hold: ${allowed_count} allowed includes build, "
               "${forbidden_count} forbidden ones fail")
