# The registry tab benchmark drives the window with the real registry step against the
# loopback fixtures of tests/support; it needs the window library.
if(NOT TARGET tarvelin_app)
  set(BENCH_SKIP TRUE)
  return()
endif()
if(NOT TARGET tarvelin_test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench-support)
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
set(BENCH_LIBS tarvelin_app tarvelin_test_support)
set(BENCH_EXTRA_LIBS Qt6::Test)
