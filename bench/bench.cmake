# Micro-benchmarks of the hot paths (Google Benchmark). `make bench` runs them
# in full; ctest runs each once, briefly, so they keep building and working.
file(GLOB bench_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.bench.cpp)
foreach(b ${bench_srcs})
  get_filename_component(base ${b} NAME_WE)
  add_executable(bench_${base} ${b})
  target_link_libraries(bench_${base} PRIVATE board_main benchmark::benchmark)
  add_test(NAME bench/${base} COMMAND bench_${base} --benchmark_min_time=0.001)
endforeach()
