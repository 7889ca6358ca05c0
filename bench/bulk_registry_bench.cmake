# The list-scale registry benchmark runs the bulk layer against the simulated registries of
# tests/support, which a benchmark build (tests off) does not otherwise configure.
if(NOT TARGET tarvelin_registry)
  set(BENCH_SKIP TRUE)
  return()
endif()
if(NOT TARGET tarvelin_test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench-support)
endif()
set(BENCH_LIBS tarvelin_registry tarvelin_test_support)
