# The registry cache: the SQLite store and its faults (registry_cache_tests); the single and
# the bulk lookup with a cache against loopback registries (cached_lookup_tests); the
# PostgreSQL store against a real server started on loopback (postgres_cache_tests).
# The store's test writes files of the first and second schemas with SQLite itself, the
# PostgreSQL test a database of the second schema with libpq.
find_package(SQLite3 REQUIRED)
tarvelin_add_gtest(registry_cache_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/registry_cache_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/cache/fields_form_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/cache/answer_head_test.cpp
  LIBS tarvelin::registry SQLite::SQLite3)
tarvelin_add_gtest(cached_lookup_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cached_lookup_test.cpp
  LIBS tarvelin::test_support)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_LIBPQ REQUIRED IMPORTED_TARGET libpq)
tarvelin_add_gtest(postgres_cache_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/postgres_cache_test.cpp
  LIBS tarvelin::test_support PkgConfig::TEST_LIBPQ
  TIMEOUT 300)
