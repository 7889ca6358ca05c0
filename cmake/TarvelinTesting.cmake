# tarvelin_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program whose cases ctest runs one by one, with the environment every test
# shares: the shared test data folder, offscreen Qt, and the sanitizer settings.
set(TARVELIN_TEST_ENV
  "TARVELIN_TESTDATA=${TARVELIN_TESTDATA}"
  "TARVELIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "TARVELIN_BINARY_DIR=${PROJECT_BINARY_DIR}"
  "QT_QPA_PLATFORM=offscreen"
  # The registry cache's default folder: never the real home's.
  "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-cache-home"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")

function(tarvelin_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if("tarvelin::app" IN_LIST T_LIBS)
    tarvelin_speed_up(${name} TEST QT)
  else()
    tarvelin_speed_up(${name} TEST)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    # Parameter values in test names (quotes, brackets, blanks) break CMake's lists: cases
    # are named by their index, and their output shows the value.
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The discovery script passes each list item of PROPERTIES on as its own value, so a list
  # property such as ENVIRONMENT would keep only its first entry; it is set after discovery.
  set(env_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(GENERATE OUTPUT "${env_script}" CONTENT
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${TARVELIN_TEST_ENV}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_script}")
endfunction()
