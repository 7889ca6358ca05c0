# The registry cache benchmark runs the bulk layer against the simulated registries of
# tests/support, and the batch run beside it; a benchmark build (tests off) does not otherwise
# configure them.
if(NOT TARGET tarvelin_registry OR NOT TARGET tarvelin_export OR NOT TARVELIN_WITH_MAXMINDDB)
  set(BENCH_SKIP TRUE)
  return()
endif()
if(NOT TARGET tarvelin_test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench-support)
endif()
set(BENCH_LIBS tarvelin_export tarvelin_geo tarvelin_analysis_engine tarvelin_registry
    tarvelin_test_support)
