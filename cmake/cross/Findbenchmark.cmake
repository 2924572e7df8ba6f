include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
rdot_host_headers(benchmark::benchmark)
rdot_host_headers(benchmark::benchmark_main)
set(benchmark_FOUND TRUE)
