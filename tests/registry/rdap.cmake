# The RDAP client: pure decoding, ranges, bootstrap table and Cymru parsing (rdap_tests), and
# the whole client and WhoisEngine::lookup_rdap against loopback servers (rdap_client_tests).
tarvelin_add_gtest(rdap_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rdap/rdap_decode_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/rdap/ip_range_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/rdap/bootstrap_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/rdap/cymru_origin_test.cpp
  LIBS tarvelin::registry)
tarvelin_add_gtest(rdap_client_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rdap/rdap_client_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/whois_engine_rdap_test.cpp
  LIBS tarvelin::test_support)
# The list-scale lookup against simulated registries (virtual clock for pauses and pacing).
tarvelin_add_gtest(bulk_lookup_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bulk_lookup_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/bulk_lookup_edges_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/bulk_answer_feed_test.cpp
  LIBS tarvelin::test_support)
