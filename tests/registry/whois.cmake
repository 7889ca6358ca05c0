# The system whois runner: the command runner and lookup_system_whois, against fake programs
# written by the tests into a temporary folder that becomes the PATH.
tarvelin_add_gtest(command_runner_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_runner_test.cpp
  LIBS tarvelin::registry)
tarvelin_add_gtest(system_whois_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_whois_test.cpp
  LIBS tarvelin::registry)
